#include "Screens.h"
#include "simulation/SimulatedHidPlatform.h"
#include "resources/Loader.h"
#include "update/MainComponent.h"

namespace screens
{
    const std::vector<Screen>& all()
    {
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
        };

        return list;
    }

    juce::Image render (const Screen& screen)
    {
        SimulatedHidPlatform platform;
        HidPlatform::setCurrent (&platform);

        juce::Image image;

        {
            MainComponent component;
            component.setSize (426, 176);

            TxtLoader::getInstance()->setLocale ((uint32_t) screen.language);
            component.packageValid = screen.packageValid;
            component.updateVersion = 110;
            component.currentVersion = 105;
            component.sequence = screen.sequence;
            component.progress = screen.progress;
            component.resized();

            // The progress bar moves towards its value in small steps on a timer.
            if (screen.sequence == 3)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1200);

            image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
        }

        HidPlatform::setCurrent (nullptr);
        return image;
    }
} // namespace screens
