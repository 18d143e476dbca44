/*
 * Checks that a write replaces its destination with a file of mode 0600, leaves no temporary file
 * beside it, and reports failures by exception. Unusable destinations give a BrivaneError, while
 * file system failures give a system_error carrying errno. After most writes the tests list the
 * folder as well as reading the file, because a leftover shows up only in the listing.
 */
#include "core/io/PrivateFileWriter.h"

#include "core/records/BrivaneError.h"
#include "support/TempTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace brivane {
namespace {

using platform::FileUrl;
using test::namesIn;
using test::ScopedUmask;
using test::TempTree;

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // Inserting an empty buffer sets the stream's fail bit, but str() still returns an empty
    // string. A missing file also reads as empty, so this result alone does not prove that a file
    // exists.
    text << in.rdbuf();
    return text.str();
}

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission bits along with setuid, setgid and sticky.
mode_t permissions(const std::string& path) {
    struct ::stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(PrivateFileWriter, ReplacesTheDestinationWithAPrivateFileAndLeavesNothingElse) {
    TempTree tree;
    // With a umask of 0 nothing is stripped from a requested mode, so 0600 has to come from the
    // writer itself.
    ScopedUmask mask(0);
    const std::string destination = tree.file("out/receipt.json", "old content");
    // The old mode differs from the expected one, so keeping the destination's permissions would
    // fail the check below.
    tree.chmod("out/receipt.json", 0644);

    PrivateFileWriter::write(bytes("{\"new\":true}"), FileUrl::fromPath(destination));
    EXPECT_EQ(readText(destination), "{\"new\":true}");
    EXPECT_EQ(permissions(destination), 0600u);
    EXPECT_EQ(namesIn(tree.path("out")), std::vector<std::string>{"receipt.json"});

    // Empty data gives an empty private file; a new file is private from the start.
    const std::string fresh = tree.path("out/empty.json");
    PrivateFileWriter::write({}, FileUrl::fromPath(fresh));
    EXPECT_EQ(readText(fresh), "");
    EXPECT_EQ(permissions(fresh), 0600u);
    EXPECT_EQ(namesIn(tree.path("out")), (std::vector<std::string>{"empty.json", "receipt.json"}));
}

TEST(PrivateFileWriter, AFolderAtTheDestinationIsRefusedAndTheTemporaryFileRemoved) {
    TempTree tree;
    tree.file("out/folder/inside.txt", "inside");
    try {
        PrivateFileWriter::write(bytes("data"), tree.url("out/folder"));
        FAIL() << "wrote over a folder";
    } catch (const std::system_error& error) {
        // Either errno is accepted for replacing a folder that has content.
        EXPECT_TRUE(error.code().value() == EISDIR || error.code().value() == ENOTEMPTY) << error.what();
    }
    EXPECT_EQ(namesIn(tree.path("out")), std::vector<std::string>{"folder"});
    EXPECT_EQ(readText(tree.path("out/folder/inside.txt")), "inside");
}

TEST(PrivateFileWriter, RefusesDestinationsThatAreNoFilePath) {
    TempTree tree;
    // A default URL, a path with an embedded zero byte, and the root, which has no file name. A C
    // call would read the second as ending at "out", so it must be refused before it reaches the
    // system.
    const FileUrl destinations[] = {
        FileUrl(), FileUrl::fromPath(tree.path("out") + std::string(1, '\0') + "x"), FileUrl::fromPath("/")};
    for (const FileUrl& destination : destinations) {
        try {
            PrivateFileWriter::write(bytes("data"), destination);
            FAIL() << destination.path();
        } catch (const BrivaneError& error) {
            EXPECT_EQ(error.kind(), BrivaneError::Kind::denied);
            EXPECT_STREQ(error.what(), "Invalid export destination.");
        }
    }
    // Nothing was created in the tree, not even under the shortened name "out".
    EXPECT_TRUE(namesIn(tree.root()).empty());

    // A missing folder fails when the temporary file is created: nothing exists to clean up.
    try {
        // This path is well formed, so the error comes from the system and not from the
        // destination check above.
        PrivateFileWriter::write(bytes("data"), tree.url("missing/x.json"));
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST(PrivateFileWriter, AFolderTheUserCannotWriteGivesEacces) {
    TempTree tree;
    tree.folder("locked");
    // Lets the unprivileged child pass through the tree's root, so that EACCES comes from the
    // locked folder.
    tree.chmod("", 0755);
    tree.chmod("locked", 0555); // not even its owner may write there
    const FileUrl destination = tree.url("locked/receipt.json");
    // Root writes anywhere, so the refusal is shown by a child that drops to an unprivileged user.
    EXPECT_EXIT(
        {
            if (::getuid() == 0 && !test::becomeNobody()) {
                ::_exit(2);
            }
            try {
                // Exit code 0 means EACCES, 3 another errno, 4 that the write returned normally,
                // and 2 that root could not be given up. _exit skips destructors, so the child's
                // copy of the tree object cleans up nothing the parent still needs.
                PrivateFileWriter::write(bytes("data"), destination);
            } catch (const std::system_error& error) {
                ::_exit(error.code().value() == EACCES ? 0 : 3);
            }
            ::_exit(4);
        },
        ::testing::ExitedWithCode(0), "");
    // Checked in the parent: mode 0555 still allows listing, and a refused write must leave no
    // temporary file.
    EXPECT_TRUE(namesIn(tree.path("locked")).empty());
}

} // namespace
} // namespace brivane
