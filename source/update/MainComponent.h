#pragma once

#include "HidUtil/HidHandler.h"
#include "update/Sequence.h"
#include "update/Transfer.h"
#include "update/TransferTimeouts.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <functional>

class HidCtrl;
class KeyboardFocus;
class ScreenText;
class TransferTrace;
class ZuvezButton;
class LangLookAndFeel;
class ProgressLookAndFeel;

//==============================================================================
/** The window's content and the owner of one update run: the update package,
    the device controller, the controls, the sequence of screens and the
    worker thread that performs the transfer.
*/
class MainComponent final : public juce::Component,
                            public juce::AsyncUpdater,
                            public juce::Thread,
                            public HidHandler,
                            public juce::ComboBox::Listener,
                            public juce::Button::Listener,
                            private Transfer::Host
{
public:
    explicit MainComponent (TransferTimeouts timeouts = {});
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void handleAsyncUpdate() override;
    void run() override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;
    void removalCallBack() override;
    void matchingCallBack() override;
    void inputCallBack() override;
    void accessCallBack() override;

    //==============================================================================
    int checkUPD (const juce::String& fileName, const char* tag, int32_t* version);
    static juce::File getExecutableFile();
    static juce::File getSpecialLocation (juce::File::SpecialLocationType type);

    /** Where the update package is looked for: the executable's folder, unless
        another folder was set for testing. */
    static juce::File getPackageFolder();
    static void setPackageFolderForTesting (const juce::File& folder);

    /** The colour behind every screen. */
    static const juce::Colour backgroundColour;

    void updateCtrl();
    void dispHowToUpdate (float x, float y, int language, const juce::String& fontName, bool notRecognised);
    void dispHowToStart (float x, float y, int language, const juce::String& fontName);
    void quitSequence();

    /** The keyboard focus goes to the screen's right-hand button, as on a
        fresh screen: for a second start that brings the window to the front. */
    void focusRightHandButton();

    /** The control the keys act on, wearing the focus ring; null on a screen
        without controls. */
    juce::Component* getFocusHolder() const;

    /** The screen's headline and the rest of its text, as a screen reader
        reads them; hidden when empty. */
    std::unique_ptr<ScreenText> headlineText, bodyText;

    /** What a screen reader was last told on a change of screen. */
    juce::String lastAnnouncement;

    /** The quit that quitSequence ends with; by default the application's
        systemRequestedQuit. Tests replace it. */
    std::function<void()> onQuit;

    //==============================================================================
    LangLookAndFeel* langLookAndFeel = nullptr;
    juce::ComboBox* langCombo = nullptr;
    ProgressLookAndFeel* progressLookAndFeel = nullptr;
    double progress = 0.0; // shown by the progress bar; message thread only
    juce::ProgressBar* progressBar = nullptr;
    ZuvezButton* okButton = nullptr;
    ZuvezButton* cancelButton = nullptr;
    juce::GlyphArrangement textLayout;
    juce::CriticalSection stateLock;
    int32_t updateVersion = -1;
    int32_t packageValid = 0;
    int32_t payloadSize = 0;
    uint32_t blockLength[10] {};
    uint16_t blockCrc[10] {};
    bool blockWrite[10] {};
    juce::String packageFileName; // the package file chosen at start-up, or empty
    int32_t currentVersion = -1;
    int32_t sequence = SEQ_SELECT_LANGUAGE;
    int32_t pendingSequence = -1;
    HidCtrl* hidCtrl = nullptr;

    /** Set by Start: the transfer runs at most once per run of the tool. */
    bool transferStarted = false;

    /** The worker's body with its waits; replies and device events go to it. */
    Transfer transfer;

    /** The progress written by the worker; the message thread copies it into
        progress for the bar. */
    std::atomic<double> transferProgress { 0.0 };

    /** The trace the environment asks for, opened at start-up; shared with
        the worker, which keeps it for as long as it runs. When it was
        refused, traceProblem says why and the transfer never starts. */
    std::shared_ptr<TransferTrace> trace;
    juce::String traceProblem;

    /** The screen the sequence is on, as the message thread last applied it. */
    int getSequence() const noexcept { return sequence; }

    /** One paragraph of textLayout: its glyphs and the box it was placed in. */
    struct PlacedText
    {
        int firstGlyph = 0, numGlyphs = 0;
        juce::Rectangle<float> box;
        juce::String text;
    };

    /** The paragraphs of the screen, in the order they were placed. */
    const std::vector<PlacedText>& getPlacedTexts() const noexcept { return placedTexts; }

private:
    void placeText (const juce::String& text,
                    const juce::String& family,
                    float size,
                    int style,
                    float x,
                    float y,
                    float width,
                    float height,
                    int lines,
                    bool wrapBeforeSqueezing = false);

    void requestSequence (int newSequence) override;
    bool writeReport (uint8_t* report) override;
    void setProgress (double value) override;
    bool transferRunning() const;
    void stopWorker();
    ZuvezButton* rightHandButton() const;
    /** The mixer's name as the texts give it: the device's with a valid
        package, else the maker's. */
    std::string mixerName() const;
    /** Copies the block table of a package that passed the check. */
    void takeBlockTable (const UpdPackage::Result& package);
    void describeScreen();
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    std::vector<PlacedText> placedTexts;
    std::unique_ptr<KeyboardFocus> keyboardFocus;

    // The screen the focus was last started on; -1 before the first.
    int focusedSequence = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
