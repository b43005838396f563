#pragma once

#include "PendingFile.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** The files one run writes (audio, report, MIDI, stems, state, snapshot). Each is written to a
    temporary file beside its target; commit() moves them all into place once every one is
    complete. Until then no target is touched, and if the run fails the temporaries (and any
    folder made for them) are removed: an error leaves nothing behind. A new kind of output
    registers with add() and writes to the file it returns. */
class OutputSet
{
public:
    OutputSet() = default;
    ~OutputSet();

    /** A file no output may replace (the input). */
    void protect (const juce::File& file);

    /** Registers an output and returns the file to write it through: write to its getFile()
        (already created, so that an unwritable place fails before any work), or hand it the
        whole content with write(). what names it in messages ("output",
        "report"). Throws RenderFailure when the target is a folder or any other existing file
        that is not a regular one, is a protected file, is already an output of this run, or
        its folder does not exist or cannot be written. */
    PendingFile& add (const juce::File& target, const juce::String& what);

    /** Makes a folder for outputs (with its parents), removed again if the run fails while it
        is still empty. Throws RenderFailure if it cannot be made or is a file. */
    void makeFolder (const juce::File& folder, const juce::String& what);

    /** Moves every output into place. When one move fails, those already made are undone (the
        files they replaced come back) and RenderFailure is thrown. */
    void commit();

private:
    struct Entry
    {
        std::unique_ptr<PendingFile> file;
        juce::String what;
    };

    std::vector<Entry> entries;
    std::vector<juce::File> protectedFiles;
    std::vector<juce::File> madeFolders;   // outermost first
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (OutputSet)
};
