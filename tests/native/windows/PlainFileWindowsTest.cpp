// Only a regular file is a package or a trace, as Windows has files: a
// folder or a device name is refused, a trace never opens a reparse point's
// target, and the package is recognised by its volume and file index under
// any other name.

#include "support/Packages.h"
#include "support/TempFolder.h"
#include "update/PlainFile.h"
#include "update/TransferTrace.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <iostream>

TEST (PlainFileWindows, AFolderOrADeviceIsNoPackageAndNoTrace)
{
    TempFolder folder;

    // A device's name in any folder names the device.
    for (const auto& file : { folder.get(), folder / "NUL", folder / "COM1" })
    {
        SCOPED_TRACE (file.getFullPathName());
        const auto read = PlainFile::openForReading (file);
        EXPECT_EQ (read.stream, nullptr);
        EXPECT_EQ (read.refusal, PlainFile::Refusal::notRegular) << read.reason;
        EXPECT_EQ (UpdPackage::parseFile (file).failure, UpdPackage::Failure::notRegularFile);

        const auto written = PlainFile::openForWriting (file, {});
        EXPECT_EQ (written.stream, nullptr);
        EXPECT_EQ (written.refusal, PlainFile::Refusal::notRegular) << written.reason;
    }

    testpkg::writeTo (folder / "p.upd", UpdPackage::build (105, { testpkg::block (40) }));
    EXPECT_TRUE (UpdPackage::parseFile (folder / "p.upd").isValid());
}

TEST (PlainFileWindows, ATraceIsNeverThePackageUnderAnotherNameNorALinksTarget)
{
    TempFolder folder;
    const auto package = folder / "p.upd";
    const auto bytes = UpdPackage::build (105, { testpkg::block (40) });
    testpkg::writeTo (package, bytes);
    testpkg::writeTo (folder / "other.txt", testpkg::bytes (30));

    const auto hard = folder / "hard.txt";
    ASSERT_TRUE (CreateHardLinkW (
        hard.getFullPathName().toWideCharPointer(), package.getFullPathName().toWideCharPointer(), nullptr));

    juce::String problem;
    EXPECT_EQ (TransferTrace::create (package, { package }, problem), nullptr);
    EXPECT_TRUE (problem.contains ("is the update package")) << problem;
    EXPECT_EQ (TransferTrace::create (hard, { package }, problem), nullptr);
    EXPECT_TRUE (problem.contains ("is the update package")) << problem;

    // A symbolic link, to a file and dangling, where the system lets this
    // user make one.
    const auto link = folder / "link.txt";
    const auto dangling = folder / "dangling.txt";
    const auto flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;

    const auto made = CreateSymbolicLinkW (link.getFullPathName().toWideCharPointer(),
                                           (folder / "other.txt").getFullPathName().toWideCharPointer(),
                                           flags);
    const auto attributes = GetFileAttributesW (link.getFullPathName().toWideCharPointer());

    // Wine 8 says it made one, and makes nothing.
    if (made && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    {
        EXPECT_EQ (TransferTrace::create (link, { package }, problem), nullptr);
        EXPECT_TRUE (problem.contains ("link")) << problem;

        ASSERT_TRUE (CreateSymbolicLinkW (dangling.getFullPathName().toWideCharPointer(),
                                          (folder / "nothing.txt").getFullPathName().toWideCharPointer(),
                                          flags));
        EXPECT_EQ (TransferTrace::create (dangling, { package }, problem), nullptr);
        EXPECT_FALSE ((folder / "nothing.txt").exists());
    }
    else
    {
        std::cout << "no symbolic link could be made here; that case is not tested\n";
    }

    juce::MemoryBlock packageAfter, otherAfter;
    package.loadFileAsData (packageAfter);
    (folder / "other.txt").loadFileAsData (otherAfter);
    EXPECT_TRUE (packageAfter == bytes);
    EXPECT_TRUE (otherAfter == testpkg::bytes (30));

    // A regular file is replaced, a new one made.
    for (const auto& file : { folder / "other.txt", folder / "new.txt" })
    {
        auto trace = TransferTrace::create (file, { package }, problem);
        ASSERT_NE (trace, nullptr) << problem;
        trace->note ("written");
        trace.reset();
        EXPECT_TRUE (file.loadFileAsString().startsWith ("# trace of a firmware transfer")) << file.getFullPathName();
        EXPECT_TRUE (file.loadFileAsString().contains ("# written"));
    }
}
