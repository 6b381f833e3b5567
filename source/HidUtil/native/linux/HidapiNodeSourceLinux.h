/*
 * Supplies HidNodeSource through hidapi: enumerate() finds paths, open() turns one into a node,
 * and release() shuts the library down, so nodes must be closed before it.
 */
#pragma once

#include "HidUtil/native/linux/HidNodeLinux.h"
#include <juce_core/juce_core.h>

//==============================================================================
/** The hidraw nodes, through hidapi. */
class HidapiNodeSource final : public HidNodeSource
{
public:
    HidapiNodeSource() = default;

    std::vector<HidNodeInfo> enumerate (uint16_t vendorId) override;
    std::unique_ptr<HidNode> open (const std::string& path) override;
    void release() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidapiNodeSource)
};
