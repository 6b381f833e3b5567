/*
 * Puts the main component into a chosen state without a real device, takes a snapshot and collects
 * the layout that goes with it. Screen descriptions come from the fixed list or from
 * everyScreenOf, pass through renderWithLayout, and end as single images or as one contact sheet
 * per language. Rendering replaces the current HID platform and the loader's locale, which are
 * shared, and may run the message loop, so it belongs on the message thread, one screen at a time.
 */
#include "support/Screens.h"
#include "simulation/SimulatedHidPlatform.h"
#include "resources/Loader.h"
#include "ui/FontResolver.h"
#include "ui/KeyboardFocus.h"
#include "ui/ZuvezButton.h"
#include "HidUtil/HidCtrl.h"
#include "update/MainComponent.h"

namespace screens
{
    const std::vector<Screen>& all()
    {
        // A row holds name, sequence, language, packageValid and progress, then optionally
        // deniedMixer and mixerVersion. The last row is thus sequence 2 with a mixer at version
        // 123.
        static const std::vector<Screen> list {
            { "language_en", 0, 0, 1, 0.0 },
            { "how_to_update_en", 1, 0, 1, 0.0 },
            { "ready_en", 2, 0, 1, 0.0 },
            { "updating_50_en", 3, 0, 1, 0.5 },
            { "complete_en", 4, 0, 1, 0.0 },
            { "error_en", 5, 0, 1, 0.0 },
            { "package_error_en", 1, 0, 0, 0.0 },
            { "how_to_update_ja", 1, 11, 1, 0.0 },
            { "how_to_update_ru", 1, 6, 1, 0.0 },
            { "language_package_error_en", 0, 0, 0, 0.0 },
            { "how_to_update_denied_en", 1, 0, 1, 0.0, true },
            { "ready_123_en", 2, 0, 1, 0.0, false, 123 },
        };

        return list;
    }

    std::string languageCode (int language)
    {
        // A language outside the table gives an empty code instead of reading past its end.
        return language >= 0 && language < numLanguages ? languageTable[language].code : "";
    }

    std::vector<Screen> everyScreenOf (int language)
    {
        const auto code = "_" + languageCode (language);

        // Two of these share sequence 1 and differ in packageValid alone.
        return { { "language" + code, 0, language, 1, 0.0 },    { "not_recognised" + code, 1, language, 1, 0.0 },
                 { "ready" + code, 2, language, 1, 0.0 },       { "updating_0" + code, 3, language, 1, 0.0 },
                 { "updating_50" + code, 3, language, 1, 0.5 }, { "complete" + code, 4, language, 1, 0.0 },
                 { "error" + code, 5, language, 1, 0.0 },       { "package_error" + code, 1, language, 0, 0.0 } };
    }

    Rendered renderWithLayout (const Screen& screen, float scale)
    {
        // Declared outside the inner block, so that the platform outlives the component that runs
        // on it.
        SimulatedHidPlatform platform;
        HidPlatform::setCurrent (&platform);

        Rendered rendered;

        {
            MainComponent component;
            component.setSize (426, 176);

            TxtLoader::getInstance()->setLocale ((uint32_t) screen.language);
            component.packageValid = screen.packageValid;
            component.updateVersion = 110;
            component.currentVersion = screen.mixerVersion;
            component.sequence = screen.sequence;
            component.progress = screen.progress;

            if (screen.deniedMixer)
                component.hidCtrl->deniedNode = "/dev/hidraw0";

            // The fields above are set directly and the size stays the same, so nothing else would
            // trigger a new layout.
            component.resized();

            // The progress bar moves towards its value in small steps on a timer.
            if (screen.sequence == 3)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (screen.progress > 0.0 ? 1200 : 50);

            rendered.image = component.createComponentSnapshot (component.getLocalBounds(), true, scale);
            rendered.layout = component.textLayout;
            rendered.texts = component.getPlacedTexts();

            rendered.family = FontResolver::resolve (TxtLoader::getInstance()->getFont(), screen.language);

            // Worked out from the state, not from the picture: false on the language screen even
            // with a bad package, true on the ready screen only with a bad one.
            rendered.iconShown =
                screen.sequence != 0 && (screen.packageValid == 0 || screen.sequence == 1 || screen.sequence == 5);

            for (auto* button : { component.okButton, component.cancelButton })
                if (button->isVisible())
                    rendered.buttons.add (button->getBounds());

            if (component.progressBar->isVisible())
                rendered.progressBar = component.progressBar->getBounds();

            if (component.langCombo->isVisible())
                rendered.languageBox = component.langCombo->getBounds();

            if (auto* holder = component.getFocusHolder())
                rendered.focusRing = KeyboardFocus::ringArea (*holder);

            // The casts give the list one element type, since the combo box and the buttons are of
            // different classes.
            for (juce::Component* control : { (juce::Component*) component.langCombo,
                                              (juce::Component*) component.okButton,
                                              (juce::Component*) component.cancelButton })
                if (control->isVisible())
                    rendered.focusRings.add (KeyboardFocus::ringArea (*control));
        }

        // The component is gone by now, and the pointer must not outlast the local platform.
        HidPlatform::setCurrent (nullptr);
        return rendered;
    }

    juce::Image render (const Screen& screen, float scale) { return renderWithLayout (screen, scale).image; }

    bool isWarningYellow (juce::Colour c) { return c.getRed() > 190 && c.getGreen() > 170 && c.getBlue() < 110; }

    // Needs an image at scale 1, as the positions are fixed. 64 * 64 / 5 is 819 in whole numbers,
    // so at least 820 yellow pixels are required.
    bool showsWarningIcon (const juce::Image& image)
    {
        int yellow = 0;

        for (int y = iconArea.getY(); y < iconArea.getBottom(); ++y)
            for (int x = iconArea.getX(); x < iconArea.getRight(); ++x)
                yellow += isWarningYellow (image.getPixelAt (x, y)) ? 1 : 0;

        // The sign fills its place, its exclamation mark black on yellow.
        return yellow > 64 * 64 / 5 && isWarningYellow (image.getPixelAt (41, 62))
               && image.getPixelAt (52, 66) == juce::Colour (0, 0, 0);
    }

    juce::Image contactSheet (int language)
    {
        // Width and height have to match the component size set in renderWithLayout, or the
        // pictures overlap or leave holes.
        constexpr int width = 426, height = 176, gap = 8, columns = 2;
        const auto list = everyScreenOf (language);
        // Rounds up, so an odd last screen gets its own row; eight screens give 4 rows and a sheet
        // of 876 by 744.
        const int rows = ((int) list.size() + columns - 1) / columns;

        juce::Image sheet (
            juce::Image::RGB, columns * width + (columns + 1) * gap, rows * height + (rows + 1) * gap, true);
        juce::Graphics g (sheet);
        g.fillAll (juce::Colour (0xFF606060));

        for (size_t i = 0; i < list.size(); ++i)
        {
            // Screen 3 lands in column 1, row 1, at x = 8 + 434 = 442 and y = 8 + 184 = 192.
            const int x = gap + (int) (i % columns) * (width + gap);
            const int y = gap + (int) (i / columns) * (height + gap);
            g.drawImageAt (render (list[i]), x, y);
        }

        return sheet;
    }
} // namespace screens
