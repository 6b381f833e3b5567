#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The body of the tool's push buttons: a rounded, gradient-filled shape. */
class BtnLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    BtnLookAndFeel() = default;

    void drawButtonBackground (juce::Graphics& g,
                               juce::Button& button,
                               const juce::Colour& backgroundColour,
                               bool isMouseOverButton,
                               bool isButtonDown) override;

    void drawBackground (juce::Graphics& g,
                         float x,
                         float y,
                         float width,
                         float height,
                         const juce::Colour& colour,
                         float outlineThickness,
                         float cornerSize,
                         bool flatOnLeft,
                         bool flatOnRight,
                         bool flatOnTop,
                         bool flatOnBottom,
                         bool isButtonDown);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BtnLookAndFeel)
};

//==============================================================================
/** The language list: each language name drawn in its own language's font. */
class LangLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    /** The light scheme: dark text on white, like the rest of the window. */
    LangLookAndFeel()
        : juce::LookAndFeel_V4 (getLightColourScheme())
    {
    }

    void drawPopupMenuItem (juce::Graphics& g,
                            const juce::Rectangle<int>& area,
                            bool isSeparator,
                            bool isActive,
                            bool isHighlighted,
                            bool isTicked,
                            bool hasSubMenu,
                            const juce::String& text,
                            const juce::String& shortcutKeyText,
                            const juce::Drawable* icon,
                            const juce::Colour* textColour) override;

    /** The closed box shows the chosen name in its own language's font too:
        JUCE on Linux would draw CJK names in the default font as empty boxes. */
    juce::Font getComboBoxFont (juce::ComboBox& box) override;

    /** The resolved family of the language whose name this is, or empty. */
    static juce::String familyOfLanguageName (const juce::String& name);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LangLookAndFeel)
};

//==============================================================================
/** The progress bar: a dark trough, a grey gradient bar and a white percentage. */
class ProgressLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    ProgressLookAndFeel() = default;

    void drawProgressBar (juce::Graphics& g,
                          juce::ProgressBar& bar,
                          int width,
                          int height,
                          double progress,
                          const juce::String& textToShow) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressLookAndFeel)
};
