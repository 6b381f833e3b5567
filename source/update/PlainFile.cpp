/*
 * Holds one process-wide hook for streams opened for reading; a stream passes through it, or comes
 * back untouched when none is set.
 */
#include "update/PlainFile.h"
#include <mutex>

namespace
{
    std::mutex hookLock;
    std::shared_ptr<const PlainFile::ReadHook> readHook;
} // namespace

void PlainFile::setReadHookForTesting (ReadHook hook)
{
    const std::lock_guard<std::mutex> l (hookLock);
    readHook = hook != nullptr ? std::make_shared<const ReadHook> (std::move (hook)) : nullptr;
}

std::unique_ptr<juce::InputStream> PlainFile::throughReadHook (std::unique_ptr<juce::InputStream> stream)
{
    std::shared_ptr<const ReadHook> hook;

    {
        const std::lock_guard<std::mutex> l (hookLock);
        // Copied out so the hook runs unlocked and outlives a replacement made meanwhile.
        hook = readHook;
    }

    return hook != nullptr ? (*hook) (std::move (stream)) : std::move (stream);
}
