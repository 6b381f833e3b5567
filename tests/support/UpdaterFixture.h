#pragma once

#include "ProductFacts.h"
#include "support/Packages.h"
#include "support/TempFolder.h"
#include "HidUtil/HidCtrl.h"
#include "HidUtil/HidUtil.h"
#include "simulation/SimulatedHidPlatform.h"
#include "simulation/SimulatedMixer.h"
#include "update/MainComponent.h"
#include "ui/ZuvezButton.h"
#include <gtest/gtest.h>

/** The updater's component on a simulated HID service, with packages in a
    folder of its own and the quit caught instead of ending the process. */
class UpdaterFixture : public ::testing::Test
{
protected:
    UpdaterFixture()
    {
        // The screens' texts in English, whatever the machine's locale.
        setenv ("LANGUAGE", "en", 1);
        MainComponent::setPackageFolderForTesting (packages.get());
        HidPlatform::setCurrent (&platform);
    }

    ~UpdaterFixture() override
    {
        component.reset();
        mixer.reset();
        HidPlatform::setCurrent (nullptr);
        MainComponent::setPackageFolderForTesting ({});
    }

    /** Short limits: a missing reply fails in a fraction of a second. */
    static TransferTimeouts shortTimeouts()
    {
        TransferTimeouts t;
        t.startReplyMs = 300;
        t.blockStartReplyMs = 300;
        t.dataReplyMs = 300;
        t.finishReplyMs = 300;
        t.finishPauseMs = 5;
        return t;
    }

    void writePackage (const juce::String& name, const juce::MemoryBlock& data)
    {
        testpkg::writeTo (packages / name, data);
    }

    void writePackage (const juce::MemoryBlock& data) { writePackage (ProductFacts::preferredPackageName, data); }

    SimulatedMixer& addMixer (MixerProtocol::Config config = {})
    {
        mixer = std::make_unique<SimulatedMixer> (platform, std::move (config));
        return *mixer;
    }

    MainComponent& create (TransferTimeouts timeouts = shortTimeouts())
    {
        component = std::make_unique<MainComponent> (timeouts);
        component->setSize (426, 176);
        component->onQuit = [this] { ++quits; };
        pump();
        return *component;
    }

    /** Lets queued messages (device events, replies, state requests) run. */
    static void pump (int ms = 20) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    /** Pumps until the condition holds or the time is up. */
    static bool pumpUntil (std::function<bool()> condition, int timeoutMs = 5000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            pump (2);
        }

        return true;
    }

    /** A click as the user makes it: only on a button that is showing. */
    void click (ZuvezButton* button)
    {
        ASSERT_TRUE (button->isVisible()) << button->getButtonText();
        button->triggerClick();
        pump();
    }

    int sequence() const { return component->getSequence(); }

    bool waitForEnd (int timeoutMs = 10000)
    {
        return pumpUntil (
            [this]
            { return ! component->isThreadRunning() && (sequence() == SEQ_COMPLETE || sequence() == SEQ_ERROR); },
            timeoutMs);
    }

    TempFolder packages;
    SimulatedHidPlatform platform;
    std::unique_ptr<SimulatedMixer> mixer;
    std::unique_ptr<MainComponent> component;
    int quits = 0;
};
