/*
 * Keeps the nodes that could not be opened, one entry per path, and a timer that runs only while
 * there is something to retry. add() starts the timer, forget() stops it once the list is empty,
 * and a tick with nodes left hands over to onRetry. forget() tells the access callback itself,
 * while add() leaves that to its caller and clear() tells nobody.
 */
#include "HidUtil/platform/HidDeniedNodes.h"
#include <algorithm>

HidDeniedNodes::HidDeniedNodes (bool ignoreCase)
    : pathsIgnoreCase (ignoreCase)
{
}

HidDeniedNodes::~HidDeniedNodes() { stopTimer(); }

bool HidDeniedNodes::samePath (const juce::String& a, const juce::String& b) const
{
    return pathsIgnoreCase ? a.equalsIgnoreCase (b) : a == b;
}

bool HidDeniedNodes::contains (const juce::String& path) const
{
    return std::any_of (nodes.begin(), nodes.end(), [&] (const Node& n) { return samePath (n.path, path); });
}

juce::StringArray HidDeniedNodes::getPaths() const
{
    juce::StringArray paths;

    for (auto& node : nodes)
        paths.add (node.path);

    return paths;
}

bool HidDeniedNodes::add (const juce::String& path, int32_t vendorId, int32_t productId, HidDenial why)
{
    // A known path only gets its reason updated and returns false, so a caller can announce a node
    // once rather than at every failed retry.
    for (auto& node : nodes)
    {
        if (samePath (node.path, path))
        {
            node.why = why;
            return false;
        }
    }

    nodes.push_back ({ path, vendorId, productId, why });

    // Started once, not again with every node: a steady stream of denials
    // must not put the retry off for ever.
    if (! isTimerRunning())
        startTimer (retryMs);

    return true;
}

void HidDeniedNodes::forget (const juce::String& path)
{
    const auto before = nodes.size();
    nodes.erase (std::remove_if (nodes.begin(), nodes.end(), [&] (const Node& n) { return samePath (n.path, path); }),
                 nodes.end());

    if (nodes.empty())
        stopTimer();

    // Comes after the erase and the timer stop, so the callback sees the settled list. A path that
    // was not denied stays silent.
    if (nodes.size() != before)
        notify();
}

void HidDeniedNodes::forgetAllBut (const juce::StringArray& presentPaths)
{
    // getPaths() returns a copy, so forget() can erase from nodes during the loop. The callback
    // runs once for each node forgotten.
    for (auto& path : getPaths())
        if (! presentPaths.contains (path, pathsIgnoreCase))
            forget (path);
}

void HidDeniedNodes::clear()
{
    stopTimer();
    nodes.clear();
    callback = nullptr;
    callbackContext = nullptr;
}

std::string HidDeniedNodes::find (int32_t vendorId, int32_t productId) const
{
    for (auto& node : nodes)
        if (node.vendorId == vendorId && node.productId == productId)
            return node.path.toStdString();

    return {};
}

std::vector<HidDeniedNode> HidDeniedNodes::findAll (int32_t vendorId, int32_t productId) const
{
    std::vector<HidDeniedNode> found;

    for (auto& node : nodes)
        if (node.vendorId == vendorId && node.productId == productId)
            found.push_back ({ node.path.toStdString(), node.why });

    return found;
}

void HidDeniedNodes::setCallback (HidAccessCallback newCallback, void* context)
{
    callback = newCallback;
    callbackContext = newCallback != nullptr ? context : nullptr;
}

void HidDeniedNodes::notify()
{
    if (callback != nullptr)
        callback (callbackContext);
}

void HidDeniedNodes::timerCallback()
{
    if (nodes.empty())
    {
        stopTimer();
        return;
    }

    if (onRetry != nullptr)
        onRetry();
}
