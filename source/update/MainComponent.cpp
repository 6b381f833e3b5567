#include "update/MainComponent.h"
#include "update/ProgramLocation.h"
#include "update/TableText.h"
#include "update/TransferTrace.h"
#include "update/UpdPackage.h"
#include "ProductFacts.h"
#include "HidUtil/HidCtrl.h"
#include "HidUtil/UpdateProtocol.h"
#include "resources/Languages.h"
#include "resources/Loader.h"
#include "ui/CustomLookAndFeel.h"
#include "ui/FontResolver.h"
#include "ui/FontScale.h"
#include "ui/KeyboardFocus.h"
#include "ui/LanguageBox.h"
#include "ui/ScreenText.h"
#include "ui/UpdateProgressBar.h"
#include "ui/ZuvezButton.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <vector>

const juce::Colour MainComponent::backgroundColour (234, 234, 234);

// The size of the screens' headlines, and of their texts where the language
// does not set one.
static constexpr float baseTextSize = 13.0f;

namespace
{
    juce::File packageFolderOverride;

    // A button's place: the right-hand one offers the screen's first choice,
    // the left-hand one stands beside it.
    juce::Rectangle<int> buttonArea (const juce::Component& screen, bool rightHand)
    {
        return { screen.getWidth() - (rightHand ? 120 : 230), screen.getHeight() - 40, 100, 20 };
    }

    // Where the language list and the progress bar stand, each on its screen.
    juce::Rectangle<int> middleArea (const juce::Component& screen)
    {
        return { 20, (screen.getHeight() - 20) / 2, screen.getWidth() - 40, 20 };
    }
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

    int buttonStyle = juce::Font::bold;

    for (auto** button : { &okButton, &cancelButton })
    {
        *button = new ZuvezButton (button == &okButton ? "OK" : "Cancel");
        addAndMakeVisible (*button);
        (*button)->addListener (this);
        (*button)->setStyle (buttonStyle);
        (*button)->setColour (juce::TextButton::buttonColourId, backgroundColour);
        (*button)->setColour (juce::TextButton::buttonOnColourId, backgroundColour);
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
        takeBlockTable (choice.package);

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

    takeBlockTable (result);
    return result.payloadSize;
}

void MainComponent::takeBlockTable (const UpdPackage::Result& package)
{
    for (size_t i = 0; i < (size_t) UpdPackage::numBlocks; ++i)
    {
        blockWrite[i] = package.blocks[i].write;
        blockLength[i] = package.blocks[i].length;
        blockCrc[i] = package.blocks[i].crc;
    }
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
std::string MainComponent::mixerName() const
{
    // Without a valid package the mixer is named only by its maker's name.
    return TxtLoader::getInstance()
        ->getString (packageValid != 0 ? TextId::mixerName : TextId::makerName)
        .toStdString();
}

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
        parent->setName (txt->getString (TextId::windowTitle));
        parent->setTitle (txt->getString (TextId::windowTitle));
    }

    textLayout.clear();
    placedTexts.clear();

    const auto deviceName = mixerName();

    auto rest = [&] (float y) { return (int) ((height - y) / baseTextSize); };

    // A paragraph from (x, y) down to the window's bottom, ending margin
    // short of its right edge.
    auto place = [&] (const juce::String& text, float size, int style, float x, float y, float margin)
    { placeText (text, fontName, size, style, x, y, width - x - margin, height - y, rest (y)); };

    // The screen's first paragraph, at its top.
    auto headline = [&] (const juce::String& text, int style, float x)
    { place (text, baseTextSize, style, x, 20, 20); };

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
    auto format1 = [&] (TextId id)
    { return TableText::format (txt->getString (id).toRawUTF8(), deviceName.c_str(), deviceName.c_str()); };

    if (sequence == SEQ_SELECT_LANGUAGE)
    {
        headline (txt->getString (TextId::languageHeadline) + "\n\n", juce::Font::bold, 20);
        const auto y = below (20);
        place (txt->getString (TextId::languageRequest), baseTextSize, juce::Font::plain, 40, y, 20);
    }
    else if (packageValid == 0)
    {
        headline (txt->getString (TextId::packageError), juce::Font::plain, 105);
    }
    else if (sequence == SEQ_HOW_TO_UPDATE)
    {
        dispHowToUpdate (105, 20, language, fontName, true);
    }
    else if (sequence == SEQ_READY)
    {
        headline (format1 (TextId::readyHeadline) + "\n\n", juce::Font::bold, 20);
        const float startY = 20.0f + Languages::get (language).startOffset;
        dispHowToStart (40, startY, language, fontName);

        const auto y = below (startY) + 5.0f;
        place (TableText::versions (currentVersion, updateVersion),
               Languages::get (language).textSize,
               juce::Font::plain,
               60,
               y,
               0);
    }
    else if (sequence == SEQ_UPDATING)
    {
        headline (format1 (TextId::updatingHeadline) + "\n\n", juce::Font::bold, 20);
        const auto y = below (20);
        place (txt->getString (TextId::pleaseWait), baseTextSize, juce::Font::plain, 40, y, 20);
    }
    else if (sequence == SEQ_COMPLETE)
    {
        headline (format1 (TextId::complete), juce::Font::plain, 20);
    }
    else if (sequence == SEQ_ERROR)
    {
        headline (txt->getString (TextId::errorHeadline) + "\n", juce::Font::plain, 105);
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

    const auto right = buttonArea (*this, true), left = buttonArea (*this, false);

    auto show = [] (ZuvezButton* button, const juce::String& caption, juce::Rectangle<int> bounds)
    {
        button->setVisible (true);
        button->setButtonText (caption);
        button->setBounds (bounds);
    };

    if (sequence == SEQ_SELECT_LANGUAGE)
    {
        show (okButton, txt->getString (TextId::ok), right);
        show (cancelButton, txt->getString (TextId::cancel), left);
    }
    else if (sequence == SEQ_COMPLETE || sequence == SEQ_ERROR || packageValid == 0)
    {
        okButton->setVisible (false);
        show (cancelButton, txt->getString (TextId::ok), right);
    }
    else if (sequence == SEQ_READY)
    {
        show (okButton, txt->getString (TextId::start), right);
        show (cancelButton, txt->getString (TextId::close), left);
    }
    else if (sequence == SEQ_HOW_TO_UPDATE)
    {
        okButton->setVisible (false);
        show (cancelButton, txt->getString (TextId::close), right);
    }
    else
    {
        okButton->setVisible (false);
        cancelButton->setVisible (false);
    }

    langCombo->setTitle (txt->getString (TextId::languageHeadline));
    progressBar->setTitle (format1 (TextId::updatingHeadline));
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
    const auto deviceName = mixerName();

    auto place = [&] (const juce::String& text, float fontSize, int style, float py, int lines)
    { placeText (text, fontName, fontSize, style, x, py, width, 16.0f * (float) lines, lines, true); };

    if (notRecognised)
        place (TableText::format (
                   txt->getString (TextId::notRecognised).toRawUTF8(), deviceName.c_str(), deviceName.c_str()),
               baseTextSize,
               juce::Font::bold,
               y,
               1);

    y += 16.0f;
    place (TableText::format (txt->getString (TextId::connectStep).toRawUTF8(), deviceName.c_str(), deviceName.c_str()),
           size,
           juce::Font::plain,
           y,
           rules.connectLines);

    y += (float) rules.connectLines * size + 3.0f;
    place (TableText::modeInstruction (txt->getString (TextId::updateModeStep), language, deviceName.c_str()),
           size,
           juce::Font::plain,
           y,
           rules.modeLines);

    y += (float) rules.modeLines * size + 3.0f;
    place (txt->getString (TextId::restartStep), size, juce::Font::plain, y, 1);

    // A mixer is there but this user may not open it: say so, and where the
    // rule is, below the steps and left of the button.
    if (notRecognised && hidCtrl != nullptr && hidCtrl->deniedNode.isNotEmpty())
    {
        y += size + 3.0f;
        const auto height = (float) getHeight();
        const int lines = juce::jlimit (1, 3, (int) ((height - y) / 16.0f));
        placeText (TableText::permission (txt->getString (TextId::permission), deviceName.c_str()),
                   fontName,
                   size,
                   juce::Font::plain,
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
    const auto deviceName = mixerName();
    const auto text =
        TableText::modeInstruction (txt->getString (TextId::updateModeInstruction), language, deviceName.c_str());
    const auto lines = Languages::get (language).startLines;

    placeText (text,
               fontName,
               Languages::get (language).textSize,
               juce::Font::plain,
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
    paragraph.addFittedText (font, text, x, y, width, height * stretch, juce::Justification::topLeft, lines, 0.7f);

    // A paragraph given several lines is broken into them rather than
    // squeezed onto fewer; squeezing stays for what would not fit otherwise.
    if (wrapBeforeSqueezing && lines > 1 && ! text.containsAnyOf ("\r\n"))
    {
        juce::GlyphArrangement wrapped;
        wrapped.addFittedText (font, text, x, y, width, height * stretch, juce::Justification::topLeft, lines, 1.0f);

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
    g.fillAll (backgroundColour);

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

    langCombo->setBounds (middleArea (*this));
    progressBar->setBounds (middleArea (*this));

    if (okButton->isVisible())
    {
        okButton->setBounds (buttonArea (*this, true));
        cancelButton->setBounds (buttonArea (*this, false));
    }
    else
    {
        cancelButton->setBounds (buttonArea (*this, true));
    }
}
