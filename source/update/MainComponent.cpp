#include "MainComponent.h"
#include "ProgramLocation.h"
#include "TableText.h"
#include "TransferTrace.h"
#include "UpdPackage.h"
#include "ProductFacts.h"
#include "../HidUtil/HidCtrl.h"
#include "../HidUtil/UpdateProtocol.h"
#include "../resources/Languages.h"
#include "../resources/Loader.h"
#include "../ui/CustomLookAndFeel.h"
#include "../ui/FontResolver.h"
#include "../ui/FontScale.h"
#include "../ui/KeyboardFocus.h"
#include "../ui/LanguageBox.h"
#include "../ui/ScreenText.h"
#include "../ui/UpdateProgressBar.h"
#include "../ui/ZuvezButton.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <vector>

static const juce::Colour BackgroundColour (234, 234, 234);

namespace
{
    juce::File packageFolderOverride;
} // namespace

//==============================================================================
MainComponent::MainComponent (TransferTimeouts timeoutsToUse)
    : juce::Thread ("MainComponent")
    , transfer (timeoutsToUse)
{
    TxtLoader::createInstance();
    ImageLoader::createInstance();

    auto* txt = TxtLoader::getInstance();

    langLookAndFeel = new LangLookAndFeel();
    // The screen's texts for a screen reader, headline first, before the
    // controls in its reading order whatever their places.
    headlineText = std::make_unique<ScreenText>();
    bodyText = std::make_unique<ScreenText>();
    addChildComponent (*headlineText);
    addChildComponent (*bodyText);
    headlineText->setExplicitFocusOrder (1);
    bodyText->setExplicitFocusOrder (2);

    langCombo = new LanguageBox ("langs");
    addAndMakeVisible (langCombo);
    langCombo->setLookAndFeel (langLookAndFeel);
    langCombo->addListener (this);
    // The language is chosen from the keyboard too.
    langCombo->setWantsKeyboardFocus (true);

    for (uint32_t i = 0; i < (uint32_t) numLanguages; ++i)
        if (txt->m_available[i] != 0)
            langCombo->addItem (txt->getLang (i), (int) i + 1);

    langCombo->setSelectedId ((int) txt->m_locale + 1, juce::dontSendNotification);

    progressLookAndFeel = new ProgressLookAndFeel();
    progressBar = new UpdateProgressBar (progress);
    addAndMakeVisible (progressBar);
    progressBar->setLookAndFeel (progressLookAndFeel);
    progressBar->setColour (juce::ProgressBar::foregroundColourId, juce::Colour (61, 61, 61));
    progressBar->setColour (juce::ProgressBar::backgroundColourId, juce::Colour (8, 8, 8));

    int buttonStyle = 1;

    for (auto** button : { &okButton, &cancelButton })
    {
        *button = new ZuvezButton (button == &okButton ? "OK" : "Cancel");
        addAndMakeVisible (*button);
        (*button)->addListener (this);
        (*button)->setStyle (buttonStyle);
        (*button)->setColour (juce::TextButton::buttonColourId, BackgroundColour);
        (*button)->setColour (juce::TextButton::buttonOnColourId, BackgroundColour);
    }

    keyboardFocus =
        std::make_unique<KeyboardFocus> (*this, std::vector<juce::Component*> { langCombo, okButton, cancelButton });

    // The package, and with it what the start report will announce.
    const auto choice = UpdPackage::choose (getPackageFolder());
    packageFileName = choice.fileName;
    packageValid = choice.isValid() ? 1 : 0;
    updateVersion = choice.isValid() ? choice.package.version : -1;
    payloadSize = choice.isValid() ? choice.package.payloadSize : 0;

    if (choice.isValid())
    {
        for (size_t i = 0; i < (size_t) UpdPackage::numBlocks; ++i)
        {
            blockWrite[i] = choice.package.blocks[i].write;
            blockLength[i] = choice.package.blocks[i].length;
            blockCrc[i] = choice.package.blocks[i].crc;
        }
    }

    // A trace is opened before anything is said to the mixer, by the rules
    // kvx-upd keeps: never a package, a link or anything but a regular file.
    // One that cannot be written stops the update before it starts, rather
    // than let it run untraced when a trace was asked for.
    {
        const auto folder = getPackageFolder();
        trace = TransferTrace::fromEnvironment (
            { folder.getChildFile (UpdPackage::preferredFileName), folder.getChildFile (UpdPackage::otherFileName) },
            traceProblem);

        if (traceProblem.isNotEmpty())
            std::cerr << TransferTrace::environmentVariable << ": " << traceProblem
                      << "\nThe update will not start until " << TransferTrace::environmentVariable
                      << " names a file that can be written, or is unset." << std::endl;
    }

    hidCtrl = new HidCtrl();
    hidCtrl->initialize (this, packageValid);

    setSize (420, 170);
}

MainComponent::~MainComponent()
{
    // A quit from the operating system can come during a transfer: the worker
    // must be gone before anything it uses is released.
    stopWorker();

    // A stop ends every wait, pause, read and write of the worker at once;
    // whatever may still hold it, nothing it uses is freed before it ended.
    waitForThreadToExit (-1);
    cancelPendingUpdate();

    // A write the operating system still holds goes through the device link.
    transfer.waitForWrites();

    delete langCombo;
    langCombo = nullptr;
    delete progressBar;
    progressBar = nullptr;
    delete okButton;
    okButton = nullptr;
    delete cancelButton;
    cancelButton = nullptr;
    delete langLookAndFeel;
    langLookAndFeel = nullptr;
    delete progressLookAndFeel;
    progressLookAndFeel = nullptr;

    hidCtrl->finalize();
    delete hidCtrl;
    hidCtrl = nullptr;

    ImageLoader::releaseInstance();
    TxtLoader::releaseInstance();
}

//==============================================================================
juce::File MainComponent::getExecutableFile() { return ProgramLocation::getExecutableFile(); }

juce::File MainComponent::getSpecialLocation (juce::File::SpecialLocationType) { return getExecutableFile(); }

juce::File MainComponent::getPackageFolder()
{
    if (packageFolderOverride != juce::File())
        return packageFolderOverride;

    return getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}

void MainComponent::setPackageFolderForTesting (const juce::File& folder) { packageFolderOverride = folder; }

int MainComponent::checkUPD (const juce::String& fileName, const char* tag, int32_t* version)
{
    if (version != nullptr)
        *version = -1;

    const auto result = UpdPackage::parseFile (getPackageFolder().getChildFile (fileName), tag);

    if (version != nullptr)
        *version = result.version;

    if (! result.isValid())
        return 0;

    for (int i = 0; i < UpdPackage::numBlocks; ++i)
    {
        blockWrite[i] = result.blocks[(size_t) i].write;
        blockLength[i] = result.blocks[(size_t) i].length;
        blockCrc[i] = result.blocks[(size_t) i].crc;
    }

    return result.payloadSize;
}

//==============================================================================
void MainComponent::requestSequence (int newSequence)
{
    const juce::ScopedLock sl (stateLock);

    // The end of the transfer is final, also before it has been applied.
    if (pendingSequence == SEQ_COMPLETE || pendingSequence == SEQ_ERROR)
        return;

    pendingSequence = newSequence;
    triggerAsyncUpdate();
}

void MainComponent::handleAsyncUpdate()
{
    // The worker's progress reaches the bar through here too.
    progress = transferProgress.load();

    if (sequence <= SEQ_SELECT_LANGUAGE)
        return;

    const juce::ScopedLock sl (stateLock);

    if (sequence != SEQ_COMPLETE && sequence != SEQ_ERROR && packageValid != 0 && pendingSequence != -1)
    {
        sequence = pendingSequence;
        updateCtrl();
    }

    pendingSequence = -1;
}

void MainComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box != langCombo)
        return;

    auto* txt = TxtLoader::getInstance();
    const auto index = (uint32_t) (langCombo->getSelectedId() - 1);

    if (index != txt->m_locale && index < (uint32_t) numLanguages)
        txt->setLocale (index);

    updateCtrl();
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (button == okButton)
    {
        if (sequence == SEQ_SELECT_LANGUAGE)
        {
            if (hidCtrl->attachState != 0)
            {
                currentVersion = hidCtrl->version;
                sequence = SEQ_READY;
            }
            else
            {
                currentVersion = -1;
                sequence = SEQ_HOW_TO_UPDATE;
            }

            updateCtrl();
        }
        else if (sequence == SEQ_READY && packageValid != 0)
        {
            // Start stays on screen until the worker's first request is
            // applied: a second click then, or after the worker ended, must
            // neither disturb nor repeat the one transfer of this run.
            if (transferStarted)
                return;

            transferStarted = true;
            transfer.reset();
            startThread();
        }
        else
        {
            quitSequence();
        }
    }
    else if (button == cancelButton)
    {
        quitSequence();
    }
}

void MainComponent::quitSequence()
{
    stopWorker();

    if (onQuit != nullptr)
        onQuit();
    else if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void MainComponent::stopWorker()
{
    // The worker ends within a wait or pause, in every phase.
    signalThreadShouldExit();
    transfer.stop();

    // Every wait, pause, read and write of the worker ends on a stop, so
    // this is quick; a quit never waits longer than the limit for it.
    waitForThreadToExit (transfer.getTimeouts().workerStopMs);
}

bool MainComponent::transferRunning() const
{
    // A reply or a device event can reach the message thread before the
    // worker's requests have been applied, or after the worker ended: from
    // Start on, only the worker decides the screen.
    return transferStarted || sequence == SEQ_UPDATING;
}

//==============================================================================
void MainComponent::removalCallBack()
{
    currentVersion = -1;

    if (transferRunning())
    {
        transfer.deviceChanged();
        return;
    }

    // Another mixer still plugged in takes the place of the one that went
    // (never during a transfer: above), and the ready screen shows its version.
    if (hidCtrl->attachState == 0 && hidCtrl->takePresent())
    {
        currentVersion = hidCtrl->version;
        requestSequence (SEQ_READY);
        return;
    }

    requestSequence (SEQ_HOW_TO_UPDATE);
}

void MainComponent::matchingCallBack()
{
    currentVersion = hidCtrl->version;

    if (transferRunning())
    {
        transfer.deviceChanged();
        return;
    }

    requestSequence (SEQ_READY);
}

void MainComponent::accessCallBack()
{
    if (sequence == SEQ_HOW_TO_UPDATE)
        updateCtrl();
}

void MainComponent::inputCallBack()
{
    const auto count = (int) juce::jmin (hidCtrl->reportLength, (uint32_t) UpdateProtocol::reportSize);

    if (count == 0)
        return;

    // Outside a transfer nothing waits for a report.
    if (transferRunning())
        transfer.handOverReply (hidCtrl->report, count);
}

//==============================================================================
bool MainComponent::writeReport (uint8_t* report) { return hidCtrl->setData (report, UpdateProtocol::reportSize); }

void MainComponent::setProgress (double value)
{
    // The percent changes about once in a hundred chunks: only a change is
    // worth a message to the message thread, which is busy with the replies.
    if (transferProgress.exchange (value) != value)
        triggerAsyncUpdate();
}

void MainComponent::run()
{
    // What the start report announces: the tables read at start-up, written
    // on the message thread before the worker was started.
    Transfer::Announcement announcement;
    announcement.version = updateVersion;
    announcement.payloadSize = payloadSize;
    announcement.packageFolder = getPackageFolder();
    announcement.fileName = packageFileName;

    for (size_t i = 0; i < (size_t) UpdPackage::numBlocks; ++i)
    {
        announcement.write[i] = blockWrite[i];
        announcement.length[i] = blockLength[i];
        announcement.crc[i] = blockCrc[i];
    }

    // A trace was asked for and cannot be written: the mixer hears nothing.
    if (traceProblem.isNotEmpty())
    {
        std::cerr << TransferTrace::environmentVariable << ": " << traceProblem << "; the update was not started"
                  << std::endl;
        requestSequence (SEQ_ERROR);
        return;
    }

    // For a support case: the trace opened at start-up, if any.
    const auto traceInUse = trace;
    transfer.run (*this, announcement, traceInUse.get());
}

//==============================================================================
void MainComponent::updateCtrl()
{
    auto* txt = TxtLoader::getInstance();
    const auto language = (int) txt->m_locale;
    const auto fontName = FontResolver::resolve (txt->getFont(), language);
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    juce::Font::setFallbackFontName (fontName);

    if (auto* parent = getParentComponent())
    {
        parent->setName (txt->getString (3));
        parent->setTitle (txt->getString (3));
    }

    textLayout.clear();
    placedTexts.clear();

    const auto deviceName = txt->getString ((uint32_t) (1 + packageValid)).toStdString();

    auto place = [&] (const juce::String& text, float size, int style, float x, float y, float w, float h, int lines)
    { placeText (text, fontName, size, style, x, y, w, h, lines); };

    auto rest = [&] (float y) { return (int) ((height - y) / 13.0f); };

    // The bottom of the last glyph; an empty arrangement keeps the y of the
    // paragraph that was placed before. The glyph's own bounds, not the
    // arrangement's bounding box: that is a union of rectangles, which drops
    // an empty one, and Windows' typefaces give a line break no width, so a
    // headline's closing line break would measure as the point (0, 0).
    auto below = [&] (float previousY)
    {
        const auto n = textLayout.getNumGlyphs();
        return n > 0 ? textLayout.getGlyph (n - 1).getBounds().getBottom() : previousY;
    };

    // The name goes in as the first and the second argument, so a
    // translation may name the mixer twice.
    auto format1 = [&] (uint32_t id)
    { return TableText::format (txt->getString (id).toRawUTF8(), deviceName.c_str(), deviceName.c_str()); };

    if (sequence == SEQ_SELECT_LANGUAGE)
    {
        place (txt->getString (8) + "\n\n", 13, 1, 20, 20, width - 40, height - 20, rest (20));
        const auto y = below (20);
        place (txt->getString (9), 13, 0, 40, y, width - 60, height - y, rest (y));
    }
    else if (packageValid == 0)
    {
        place (txt->getString (10), 13, 0, 105, 20, width - 125, height - 20, rest (20));
    }
    else if (sequence == SEQ_HOW_TO_UPDATE)
    {
        dispHowToUpdate (105, 20, language, fontName, true);
    }
    else if (sequence == SEQ_READY)
    {
        place (format1 (12) + "\n\n", 13, 1, 20, 20, width - 40, height - 20, rest (20));
        const float startY = 20.0f + Languages::get (language).startOffset;
        dispHowToStart (40, startY, language, fontName);

        const auto versions =
            TableText::format (txt->getString (13).toRawUTF8(), currentVersion / 100, currentVersion % 100) + "\n"
            + TableText::format (txt->getString (14).toRawUTF8(), updateVersion / 100, updateVersion % 100);
        const auto y = below (startY) + 5.0f;
        place (versions, Languages::get (language).textSize, 0, 60, y, width - 60, height - y, rest (y));
    }
    else if (sequence == SEQ_UPDATING)
    {
        place (format1 (15) + "\n\n", 13, 1, 20, 20, width - 40, height - 20, rest (20));
        const auto y = below (20);
        place (txt->getString (16), 13, 0, 40, y, width - 60, height - y, rest (y));
    }
    else if (sequence == SEQ_COMPLETE)
    {
        place (format1 (17), 13, 0, 20, 20, width - 40, height - 20, rest (20));
    }
    else if (sequence == SEQ_ERROR)
    {
        place (txt->getString (18) + "\n", 13, 0, 105, 20, width - 125, height - 20, rest (20));
        dispHowToUpdate (105, 20, language, fontName, false);
    }

    if (sequence == SEQ_SELECT_LANGUAGE)
    {
        langCombo->setVisible (true);
        langCombo->setSelectedId (language + 1, juce::dontSendNotification);
        langCombo->resized();
    }
    else
    {
        langCombo->setVisible (false);
    }

    progressBar->setVisible (sequence == SEQ_UPDATING);

    for (auto* button : { okButton, cancelButton })
    {
        button->setFont (fontName);
        button->setHeightFactor (FontScale::factor (txt->getFont(), fontName, button->getStyle()));
    }

    const auto w = getWidth(), h = getHeight();
    const juce::Rectangle<int> right (w - 120, h - 40, 100, 20), left (w - 230, h - 40, 100, 20);

    auto show = [] (ZuvezButton* button, const juce::String& caption, juce::Rectangle<int> bounds)
    {
        button->setVisible (true);
        button->setButtonText (caption);
        button->setBounds (bounds);
    };

    if (sequence == SEQ_SELECT_LANGUAGE)
    {
        show (okButton, txt->getString (4), right);
        show (cancelButton, txt->getString (6), left);
    }
    else if (sequence == SEQ_COMPLETE || sequence == SEQ_ERROR || packageValid == 0)
    {
        okButton->setVisible (false);
        show (cancelButton, txt->getString (4), right);
    }
    else if (sequence == SEQ_READY)
    {
        show (okButton, txt->getString (5), right);
        show (cancelButton, txt->getString (7), left);
    }
    else if (sequence == SEQ_HOW_TO_UPDATE)
    {
        okButton->setVisible (false);
        show (cancelButton, txt->getString (7), right);
    }
    else
    {
        okButton->setVisible (false);
        cancelButton->setVisible (false);
    }

    langCombo->setTitle (txt->getString (8));
    progressBar->setTitle (format1 (15));
    describeScreen();

    // A new screen starts with the focus on the button it offers first.
    if (sequence != focusedSequence)
    {
        focusedSequence = sequence;
        keyboardFocus->startOn (rightHandButton());

        // OK becomes Start on the same button: a Return held since OK must
        // not start the update by repeating.
        if (auto* button = rightHandButton())
            button->ignorePressKeysHeldNow();

        lastAnnouncement = (headlineText->getText() + "\n" + bodyText->getText()).trim();
        juce::AccessibilityHandler::postAnnouncement (lastAnnouncement,
                                                      juce::AccessibilityHandler::AnnouncementPriority::high);
    }

    repaint();
}

void MainComponent::describeScreen()
{
    // The first paragraph is the screen's headline, the others its text.
    juce::String body;
    juce::Rectangle<float> bodyArea;

    for (size_t i = 1; i < placedTexts.size(); ++i)
    {
        body << placedTexts[i].text.trim() << "\n";
        bodyArea = bodyArea.isEmpty() ? placedTexts[i].box : bodyArea.getUnion (placedTexts[i].box);
    }

    const auto headline = placedTexts.empty() ? juce::String() : placedTexts.front().text.trim();
    const auto headlineArea = placedTexts.empty() ? juce::Rectangle<float>() : placedTexts.front().box;

    headlineText->setText (headline, headlineArea.getSmallestIntegerContainer());
    bodyText->setText (body.trim(), bodyArea.getSmallestIntegerContainer());
}

ZuvezButton* MainComponent::rightHandButton() const
{
    if (okButton->isVisible())
        return okButton;

    return cancelButton->isVisible() ? cancelButton : nullptr;
}

void MainComponent::focusRightHandButton() { keyboardFocus->startOn (rightHandButton()); }

juce::Component* MainComponent::getFocusHolder() const { return keyboardFocus->getHolder(); }

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    if (key.getKeyCode() == juce::KeyPress::tabKey && ! mods.isCtrlDown() && ! mods.isAltDown()
        && ! mods.isCommandDown())
    {
        keyboardFocus->move (! mods.isShiftDown());
        return true;
    }

    // Escape leaves, as the leave button does, wherever that shows.
    if (key == juce::KeyPress::escapeKey && cancelButton->isVisible())
    {
        cancelButton->triggerClick();
        return true;
    }

    return false;
}

std::unique_ptr<juce::AccessibilityHandler> MainComponent::createAccessibilityHandler()
{
    // Its texts and controls are the window's elements; the component
    // itself has nothing to say.
    return createIgnoredAccessibilityHandler (*this);
}

void MainComponent::dispHowToUpdate (float x, float y, int language, const juce::String& fontName, bool notRecognised)
{
    auto* txt = TxtLoader::getInstance();
    const auto& rules = Languages::get (language);
    const auto size = rules.textSize;
    const auto width = (float) getWidth() - (x + 15.0f);
    const auto deviceName = txt->getString ((uint32_t) (1 + packageValid)).toStdString();

    auto place = [&] (const juce::String& text, float fontSize, int style, float py, int lines)
    { placeText (text, fontName, fontSize, style, x, py, width, 16.0f * (float) lines, lines, true); };

    if (notRecognised)
        place (
            TableText::format (txt->getString (20).toRawUTF8(), deviceName.c_str(), deviceName.c_str()), 13, 1, y, 1);

    y += 16.0f;
    place (TableText::format (txt->getString (21).toRawUTF8(), deviceName.c_str(), deviceName.c_str()),
           size,
           0,
           y,
           rules.connectLines);

    y += (float) rules.connectLines * size + 3.0f;
    place (TableText::modeInstruction (txt->getString (22), language, deviceName.c_str()), size, 0, y, rules.modeLines);

    y += (float) rules.modeLines * size + 3.0f;
    place (txt->getString (23), size, 0, y, 1);

    // A mixer is there but this user may not open it: say so, and where the
    // rule is, below the steps and left of the button.
    if (notRecognised && hidCtrl != nullptr && hidCtrl->deniedNode.isNotEmpty())
    {
        y += size + 3.0f;
        const auto height = (float) getHeight();
        const int lines = juce::jlimit (1, 3, (int) ((height - y) / 16.0f));
        placeText (TableText::permission (txt->getString (25), deviceName.c_str()),
                   fontName,
                   size,
                   0,
                   20.0f,
                   y,
                   (float) getWidth() - 150.0f,
                   16.0f * (float) lines,
                   lines,
                   true);
    }
}

void MainComponent::dispHowToStart (float x, float y, int language, const juce::String& fontName)
{
    auto* txt = TxtLoader::getInstance();
    const auto deviceName = txt->getString ((uint32_t) (1 + packageValid)).toStdString();
    const auto text = TableText::modeInstruction (txt->getString (24), language, deviceName.c_str());
    const auto lines = Languages::get (language).startLines;

    placeText (text,
               fontName,
               Languages::get (language).textSize,
               0,
               x,
               y,
               (float) getWidth() - (x + 20.0f),
               16.0f * (float) lines,
               lines,
               true);
}

void MainComponent::placeText (const juce::String& text,
                               const juce::String& family,
                               float size,
                               int style,
                               float x,
                               float y,
                               float width,
                               float height,
                               int lines,
                               bool wrapBeforeSqueezing)
{
    // The family is sized so that its em is the named typeface's at this
    // size. Its first line stays where the family puts it, the others follow
    // at the pitch the named typeface has at this size, which the layout's
    // steps and boxes are measured in; a family taller in proportion to its
    // em would otherwise run its lines into the next paragraph.
    const auto font = FontScale::font (TxtLoader::getInstance()->getFont(), family, size, style);
    const auto stretch = font.getHeight() / size;

    juce::GlyphArrangement paragraph;
    paragraph.addFittedText (font, text, x, y, width, height * stretch, juce::Justification (9), lines, 0.7f);

    // A paragraph given several lines is broken into them rather than
    // squeezed onto fewer; squeezing stays for what would not fit otherwise.
    if (wrapBeforeSqueezing && lines > 1 && ! text.containsAnyOf ("\r\n"))
    {
        juce::GlyphArrangement wrapped;
        wrapped.addFittedText (font, text, x, y, width, height * stretch, juce::Justification (9), lines, 1.0f);

        auto visibleText = [] (juce::GlyphArrangement& a)
        {
            juce::String drawn;

            for (int i = 0; i < a.getNumGlyphs(); ++i)
                if (! a.getGlyph (i).isWhitespace())
                    drawn += juce::String::charToString (a.getGlyph (i).getCharacter());

            return drawn;
        };

        // Taken only when nothing had to be cut off for it.
        if (visibleText (wrapped) == text.removeCharacters (" \t"))
            paragraph = wrapped;
    }

    if (stretch != 1.0f && paragraph.getNumGlyphs() > 0)
    {
        const auto firstBaseline = paragraph.getGlyph (0).getBaselineY();

        for (int i = 0; i < paragraph.getNumGlyphs(); ++i)
        {
            auto& glyph = paragraph.getGlyph (i);
            const auto baseline = glyph.getBaselineY();
            glyph.moveBy (0.0f, firstBaseline + (baseline - firstBaseline) / stretch - baseline);
        }
    }

    placedTexts.push_back ({ textLayout.getNumGlyphs(), paragraph.getNumGlyphs(), { x, y, width, height }, text });
    textLayout.addGlyphArrangement (paragraph);
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (BackgroundColour);

    if (sequence != SEQ_SELECT_LANGUAGE
        && (packageValid == 0 || sequence == SEQ_HOW_TO_UPDATE || sequence == SEQ_ERROR))
    {
        if (auto* image = ImageLoader::getInstance()->getImage (0))
            g.drawImage (*image, 20, 15, 64, 64, 0, 0, image->getWidth(), image->getHeight(), false);
    }

    g.setColour (juce::Colour (0xFF000000));
    textLayout.draw (g);
}

void MainComponent::paintOverChildren (juce::Graphics& g) { keyboardFocus->paintRing (g); }

void MainComponent::resized()
{
    updateCtrl();

    const auto w = getWidth(), h = getHeight();
    langCombo->setBounds (20, (h - 20) / 2, w - 40, 20);
    progressBar->setBounds (20, (h - 20) / 2, w - 40, 20);

    if (okButton->isVisible())
    {
        okButton->setBounds (w - 120, h - 40, 100, 20);
        cancelButton->setBounds (w - 230, h - 40, 100, 20);
    }
    else
    {
        cancelButton->setBounds (w - 120, h - 40, 100, 20);
    }
}
