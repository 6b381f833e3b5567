#pragma once

#include "HidUtil/platform/HidPlatform.h"
#include <juce_events/juce_events.h>
#include <functional>
#include <vector>

//==============================================================================
/** The mixer nodes a backend found but could not open (no permission, or
    another program holds them), for getDeniedNode and the access callback.

    While any node is denied, onRetry runs every retryMs: nothing need tell
    of the moment a node becomes openable (an ACL given, a program that lets
    go). Message thread only.
*/
class HidDeniedNodes final : private juce::Timer
{
public:
    /** With ignoreCase, two paths that differ only in case name one node. */
    explicit HidDeniedNodes (bool ignoreCase);
    ~HidDeniedNodes() override;

    static constexpr int retryMs = 1000;

    /** The backend tries its denied nodes again. */
    std::function<void()> onRetry;

    bool contains (const juce::String& path) const;
    bool isEmpty() const noexcept { return nodes.empty(); }
    juce::StringArray getPaths() const;

    /** Records a node as denied, and why; false when it already was (its
        reason is updated). The backend then says why and calls notify(). */
    bool add (const juce::String& path, int32_t vendorId, int32_t productId, HidDenial why = HidDenial::accessRefused);
    /** The node opened or went; tells the access callback when it was denied. */
    void forget (const juce::String& path);
    /** Forgets every node that is not among these. */
    void forgetAllBut (const juce::StringArray& presentPaths);
    /** The manager is given up: nodes and callback are dropped unannounced. */
    void clear();

    /** The path of a denied node with these ids, or empty. */
    std::string find (int32_t vendorId, int32_t productId) const;
    /** Every denied node with these ids, and why. */
    std::vector<HidDeniedNode> findAll (int32_t vendorId, int32_t productId) const;

    void setCallback (HidAccessCallback callback, void* context);
    void notify();

private:
    struct Node
    {
        juce::String path;
        int32_t vendorId, productId;
        HidDenial why;
    };

    bool samePath (const juce::String& a, const juce::String& b) const;
    void timerCallback() override;

    const bool pathsIgnoreCase;
    std::vector<Node> nodes;
    HidAccessCallback callback = nullptr;
    void* callbackContext = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HidDeniedNodes)
};
