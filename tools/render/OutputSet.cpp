/*
 * Collects a run's outputs as temporary files and replaces their targets together in commit. add
 * refuses targets that are folders or non-regular files, and targets that are a protected input or
 * another entry's target. It compares files by device and inode when both exist and by resolved
 * folder path otherwise. makeFolder records each folder it creates. commit keeps a hard-linked
 * backup of each existing target until all moves succeed and undoes earlier moves on a failure;
 * without a commit, the destructor drops the temporaries and removes the made folders that are
 * empty, deepest first.
 */
#include "OutputSet.h"

#include "RenderFailure.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** The path with its folder's links resolved (the file itself may not exist yet), so that two
    names of one place compare equal. */
juce::String placeOf (const juce::File& file)
{
    char resolved[PATH_MAX];
    const auto parent = file.getParentDirectory().getFullPathName();
    // When the folder cannot be resolved, for example because it does not exist, the path is
    // compared as given.
    if (::realpath (parent.toRawUTF8(), resolved) == nullptr)
        return file.getFullPathName();
    return juce::String::fromUTF8 (resolved) + "/" + file.getFileName();
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return placeOf (a) == placeOf (b);
}

RenderFailure cannotWrite (const juce::String& what, const juce::File& target, const juce::String& why)
{
    return { "cannot write " + what + " '" + target.getFullPathName() + "': " + why };
}
} // namespace

OutputSet::~OutputSet()
{
    if (committed)
        return;
    entries.clear();   // removes the temporaries
    // Reverse order removes children before parents, since makeFolder records the shallowest
    // first.
    for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it)
        ::rmdir (it->getFullPathName().toRawUTF8());   // only while empty
}

void OutputSet::protect (const juce::File& file)
{
    protectedFiles.push_back (file);
}

PendingFile& OutputSet::add (const juce::File& target, const juce::String& what)
{
    struct stat info {};
    // A missing target is accepted; an existing one must be a regular file to be replaced.
    if (::stat (target.getFullPathName().toRawUTF8(), &info) == 0)
    {
        if (S_ISDIR (info.st_mode))
            throw cannotWrite (what, target, "it is a folder");
        if (! S_ISREG (info.st_mode))
            throw cannotWrite (what, target, "it exists and is not a regular file");
    }

    for (const auto& file : protectedFiles)
        if (sameFile (file, target))
            throw RenderFailure { "refusing to overwrite the input file '" + file.getFullPathName() + "' with the " + what };
    for (const auto& entry : entries)
        if (sameFile (entry.file->getTarget(), target))
            throw RenderFailure { "the " + entry.what + " and the " + what + " name the same file '" + target.getFullPathName() + "'" };

    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        throw cannotWrite (what, target, "no such folder");

    auto file = std::make_unique<PendingFile> (target);
    // Creating the temporary now finds an unwritable folder at add time rather than at commit.
    if (! file->getFile().create().wasOk())
        throw cannotWrite (what, target, "the folder cannot be written");
    entries.push_back ({ std::move (file), what });
    // The reference stays valid as entries grows, because each PendingFile lives in its own heap
    // block.
    return *entries.back().file;
}

void OutputSet::makeFolder (const juce::File& folder, const juce::String& what)
{
    if (folder.isDirectory())
        return;
    if (folder.exists())
        throw cannotWrite (what, folder, "it exists and is not a folder");

    std::vector<juce::File> missing;
    // Walks up to the first existing ancestor, or to the root, which is its own parent; for /a/b/c
    // with only /a present, missing becomes /a/b then /a/b/c.
    for (auto f = folder; ! f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
        missing.insert (missing.begin(), f);
    for (const auto& f : missing)
    {
        if (::mkdir (f.getFullPathName().toRawUTF8(), 0777) != 0)
            throw cannotWrite (what, folder, juce::String ("the folder cannot be made (") + juce::String (std::strerror (errno)) + ")");
        // Recorded one at a time, so a failure partway leaves the folders already made for the
        // destructor to remove.
        madeFolders.push_back (f);
    }
}

void OutputSet::commit()
{
    // Each target that exists keeps a second name until every move has succeeded, so that a
    // failed move can put back what the earlier ones replaced.
    struct Step
    {
        juce::File backup;
        bool existed = false, moved = false;
    };
    std::vector<Step> steps (entries.size());

    auto undo = [&]
    {
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto target = entries[i].file->getTarget().getFullPathName();
            // A moved entry gets its backup renamed back over the target, or its new file removed
            // where no target existed before; an unmoved entry only loses its backup.
            if (steps[i].moved)
            {
                if (steps[i].backup != juce::File())
                    std::rename (steps[i].backup.getFullPathName().toRawUTF8(), target.toRawUTF8());
                else if (! steps[i].existed)
                    ::unlink (target.toRawUTF8());
            }
            else if (steps[i].backup != juce::File())
                steps[i].backup.deleteFile();
        }
    };

    for (size_t i = 0; i < entries.size(); ++i)
    {
        auto& entry = entries[i];
        const auto target = entry.file->getTarget();
        steps[i].existed = target.existsAsFile();
        if (steps[i].existed)
        {
            const auto backup = target.getParentDirectory().getNonexistentChildFile (
                "." + target.getFileName() + "-previous", ".tmp", false);
            // A hard link keeps the old content under a second name without copying it; if linking
            // fails, this target gets no backup.
            if (::link (target.getFullPathName().toRawUTF8(), backup.getFullPathName().toRawUTF8()) == 0)
                steps[i].backup = backup;
        }
        if (! entry.file->moveIntoPlace())
        {
            undo();
            throw cannotWrite (entry.what, target, juce::String ("it cannot be replaced (") + juce::String (std::strerror (errno)) + ")");
        }
        steps[i].moved = true;
    }

    // The backups are dropped only after every move has succeeded, and committed keeps the
    // destructor from undoing anything.
    for (const auto& step : steps)
        if (step.backup != juce::File())
            step.backup.deleteFile();
    committed = true;
}
