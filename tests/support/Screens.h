#pragma once

#include "resources/Languages.h"
#include "update/MainComponent.h"
#include <juce_gui_basics/juce_gui_basics.h>

/** The screens of the updater as a user sees them, rendered through the
    component's own painting at the window's size. The rendering tests compare
    them with the reference images kept in tests/reference and the contact
    sheets in docs/screens, which tools/render-screens writes. */
namespace screens
{
    struct Screen
    {
        std::string name; // also the reference file's name, without ".png"
        int sequence;
        int language;
        int packageValid;
        double progress;
        bool deniedMixer = false; // a mixer is present that this user may not open
        int mixerVersion = 105;
    };

    /** The screens with a reference image. */
    const std::vector<Screen>& all();

    constexpr int numLanguages = ::numLanguages;

    /** The tables' language codes by language index ("en" ... "ja"). */
    std::string languageCode (int language);

    /** The eight screens of one language: language, not recognised, ready
        (1.05 and 1.10), updating at 0 % and 50 %, complete, error, package error. */
    std::vector<Screen> everyScreenOf (int language);

    inline void PrintTo (const Screen& screen, std::ostream* os) { *os << screen.name; }

    /** What one rendered screen shows, and where its component put it. */
    struct Rendered
    {
        juce::Image image;
        juce::GlyphArrangement layout;
        std::vector<MainComponent::PlacedText> texts;
        juce::String family; // the screen's texts are drawn in
        bool iconShown = false;
        juce::Array<juce::Rectangle<int>> buttons;
        juce::Rectangle<int> progressBar, languageBox; // empty when hidden

        // The focus ring where the screen starts (empty when no control
        // shows), and where it lies around each control the keys can reach.
        juce::Rectangle<int> focusRing;
        juce::Array<juce::Rectangle<int>> focusRings;
    };

    /** Renders one screen: a fresh component on a simulated HID service, the
        versions 1.05 (mixer, unless the screen names another) and 1.10 (package).
        At a scale above 1 it is drawn as on a display of that scaling: the same
        426 x 176 layout, painted into that many more pixels. */
    Rendered renderWithLayout (const Screen& screen, float scale = 1.0f);

    juce::Image render (const Screen& screen, float scale = 1.0f);

    /** Where a screen draws the warning sign. */
    inline const juce::Rectangle<int> iconArea (20, 15, 64, 64);

    /** The sign's yellow, as drawn. */
    bool isWarningYellow (juce::Colour c);

    /** Whether the warning sign is drawn in its place on a screen's picture. */
    bool showsWarningIcon (const juce::Image& image);

    /** The eight screens of a language in one picture, two to a row. */
    juce::Image contactSheet (int language);
} // namespace screens
