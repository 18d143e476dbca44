/*
 * Checks how PermissionManager turns attempts to open and read three folders under a home's
 * Library (Mail, Messages and Safari) into a report: an observation, the number of refusals and
 * the number of folders checked. Real folders in a temporary tree show the ordinary outcomes, and
 * an injected probe supplies error codes that are hard to provoke on disk. A last test covers the
 * text form of the observations.
 */
#include "core/insight/PermissionManager.h"

#include "support/TempTree.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

namespace brivane {
namespace {

using platform::FileUrl;
using Probe = PermissionManager::FolderProbe;

TEST(PermissionManager, VerdictFollowsWhatTheFoldersOfARealHomeAllow) {
    test::TempTree tree;
    const PermissionManager manager;
    // None of the folders exists: the usual case on Linux.
    EXPECT_EQ(manager.inspect(tree.url()), (DiskAccessReport{DiskAccessObservation::unverified, 0, 0}));

    // One readable folder is enough for the accessible verdict. The two missing ones are left out
    // of the checked count, which is therefore 1.
    tree.folder("Library/Safari");
    EXPECT_EQ(manager.inspect(tree.url()),
              (DiskAccessReport{DiskAccessObservation::sampledLocationsAccessible, 0, 1}));

    tree.file("Library/Mail/V10/message", "m");
    tree.folder("Library/Messages"); // empty: opens and reads without error
    EXPECT_EQ(manager.inspect(tree.url()),
              (DiskAccessReport{DiskAccessObservation::sampledLocationsAccessible, 0, 3}));
}

TEST(PermissionManager, RefusalsAtOpenOrAtTheFirstReadCountAsCheckedAndDenied) {
    // A probe holds whether the folder opened and the error that followed. EPERM and EACCES count
    // as refusals at either stage. EIO is no refusal: after a successful open the folder still
    // counts as checked, but at the open it counts as nothing, so the fifth case ends at 0 refused
    // and 1 checked.
    struct Case {
        std::map<std::string, Probe> probes; // by folder; missing folders give ENOENT
        DiskAccessReport expected;
    } cases[] = {
        {{{"Mail", {false, EPERM}}, {"Messages", {true, 0}}, {"Safari", {true, 0}}},
         {DiskAccessObservation::restricted, 1, 3}},
        {{{"Mail", {false, EACCES}}, {"Messages", {false, EACCES}}},
         {DiskAccessObservation::restricted, 2, 2}},
        {{{"Safari", {true, EPERM}}}, {DiskAccessObservation::restricted, 1, 1}},
        {{{"Messages", {true, EACCES}}, {"Safari", {true, 0}}}, {DiskAccessObservation::restricted, 1, 2}},
        {{{"Mail", {false, EIO}}, {"Messages", {false, ENOTDIR}}, {"Safari", {true, EIO}}},
         {DiskAccessObservation::sampledLocationsAccessible, 0, 1}},
        {{{"Mail", {false, EIO}}}, {DiskAccessObservation::unverified, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        const PermissionManager manager([&](const std::string& path) {
            asked.push_back(path);
            const std::string folder = path.substr(path.rfind('/') + 1);
            const auto found = c.probes.find(folder);
            return found != c.probes.end() ? found->second : Probe{false, ENOENT};
        });
        EXPECT_EQ(manager.inspect(FileUrl::fromPath("/home/ann")), c.expected);
        // A refusal does not end the sampling: the three folders are probed in this order in each
        // case.
        EXPECT_EQ(asked, (std::vector<std::string>{"/home/ann/Library/Mail", "/home/ann/Library/Messages",
                                                   "/home/ann/Library/Safari"}));
    }
}

TEST(PermissionManager, AFolderTheUserMayNotOpenIsReportedRestricted) {
    test::TempTree tree;
    // The child may run as another user, who needs search permission on the top folder and on
    // Library to reach the three folders.
    tree.chmod("", 0755);
    tree.folder("Library/Mail");
    tree.folder("Library/Messages");
    tree.folder("Library/Safari");
    tree.chmod("Library", 0755);
    tree.chmod("Library/Mail", 0000); // not even its owner may open it
    tree.chmod("Library/Messages", 0755);
    tree.chmod("Library/Safari", 0755);
    // The child exits with 2 if it cannot give up root and with 1 if the report differs.
    const FileUrl home = tree.url();
    // Root opens every folder, so an unprivileged child does the probing.
    EXPECT_EXIT(
        {
            if (::getuid() == 0 && !test::becomeNobody()) {
                ::_exit(2);
            }
            const DiskAccessReport report = PermissionManager().inspect(home);
            ::_exit(report == DiskAccessReport{DiskAccessObservation::restricted, 1, 3} ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PermissionManager, ObservationsReadBackFromTheirText) {
    for (DiskAccessObservation observation : allCases<DiskAccessObservation>()) {
        EXPECT_EQ(parse<DiskAccessObservation>(toString(observation)), observation);
    }
    EXPECT_EQ(toString(DiskAccessObservation::sampledLocationsAccessible), "sampledLocationsAccessible");
    // Parsing is case-sensitive, and unknown text gives no value.
    EXPECT_EQ(parse<DiskAccessObservation>("Restricted"), std::nullopt);
}

} // namespace
} // namespace brivane
