#include "PendingFile.h"

#include <cstdio>

PendingFile::PendingFile (const juce::File& targetFile)
    : target (targetFile),
      temporary (targetFile.getParentDirectory().getNonexistentChildFile (
          "." + targetFile.getFileName() + "-" + juce::String::toHexString (juce::Random().nextInt()), ".tmp", false))
{
}

PendingFile::~PendingFile()
{
    if (! moved)
        temporary.deleteFile();
}

bool PendingFile::write (const juce::MemoryBlock& bytes)
{
    {
        juce::FileOutputStream stream (temporary, 8192);
        if (! stream.openedOk())
            return false;
        if (! stream.write (bytes.getData(), bytes.getSize()))
            return false;
        stream.flush();
        if (stream.getStatus().failed())
            return false;
    }

    // The stream reports a partial write of its buffer only through the size on disk.
    return temporary.getSize() == (juce::int64) bytes.getSize();
}

bool PendingFile::moveIntoPlace()
{
   #if JUCE_WINDOWS
    moved = temporary.replaceFileIn (target);
   #else
    // rename() replaces a file in one step; it never removes a folder in the way (the
    // framework's own move deletes the target first, an empty folder included).
    moved = std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
   #endif
    return moved;
}

bool PendingFile::writeAtomically (const juce::File& target, const juce::MemoryBlock& bytes)
{
    if (target.isDirectory())
        return false;
    PendingFile file (target);
    return file.write (bytes) && file.moveIntoPlace();
}
