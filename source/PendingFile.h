#pragma once

#include <juce_core/juce_core.h>

/** A file written beside its target under a hidden temporary name and moved over the target in
    one step once it is complete, so that readers see the old content or the new, never part of
    it. Destroyed before it was moved, it removes the temporary file and leaves the target as it
    was. The temporary name is hidden and ends in ".tmp": one left behind by a crash never
    passes for a preset or an audio file. */
class PendingFile
{
public:
    explicit PendingFile (const juce::File& target);
    ~PendingFile();

    const juce::File& getTarget() const noexcept { return target; }

    /** Where the content is written until it is moved into place. */
    const juce::File& getFile() const noexcept { return temporary; }

    /** Writes bytes as the whole content of the temporary file; false if the stream failed or
        the file on disk came out shorter (a full disk shows only there). */
    bool write (const juce::MemoryBlock& bytes);

    /** Replaces the target with the temporary file in one step. */
    bool moveIntoPlace();

    /** write, then moveIntoPlace; false (and the target untouched) when the target is a folder
        or any step fails. */
    static bool writeAtomically (const juce::File& target, const juce::MemoryBlock& bytes);

private:
    juce::File target, temporary;
    bool moved = false;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};
