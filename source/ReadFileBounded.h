#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace varelle
{

enum class ReadFileResult
{
    ok,
    missing,    // no such file
    folder,     // a folder, not a file
    tooLarge,   // more than the limit
    failed      // could not be opened or read
};

/** Reads a whole file into dest, stopping one byte past maxBytes whatever the file claims to be:
    the size a device (/dev/zero), a pipe or a FIFO reports says nothing about what reading it
    yields, so only the bytes actually read count. A FIFO without a writer reads as empty
    instead of blocking. dest is left empty unless the result is ok. */
ReadFileResult readFileBounded (const juce::File& file, size_t maxBytes, juce::MemoryBlock& dest);

} // namespace varelle
