/*
 * Checks where the autostart entry lies and how the file at that place is read as a status.
 * entry() yields a location and status() accepts one, so status is tested on files placed directly
 * in a temporary tree. A missing file and an entry that is switched off both count as
 * notRegistered, while something present but unusable is notFound.
 */
#include "platform/LoginItem.h"

#include "support/TempTree.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace brivane::platform {
namespace {

TEST(LoginItem, EntryLivesInTheAutostartFolderOfTheConfigurationHome) {
    test::TempTree tree;
    const FileUrl home = FileUrl::fromPath(tree.folder("home"), true);
    const auto withConfig = [&](std::string_view name) -> std::optional<std::string> {
        return name == "XDG_CONFIG_HOME" ? std::optional<std::string>(tree.folder("config")) : std::nullopt;
    };
    // XDG_CONFIG_HOME stands in for the whole of home/.config, which is used when the variable is
    // unset.
    EXPECT_EQ(LoginItem::entry(home, withConfig).path(), tree.path("config/autostart/keldrun.desktop"));
    EXPECT_EQ(LoginItem::entry(home, [](std::string_view) { return std::nullopt; }).path(),
              tree.path("home/.config/autostart/keldrun.desktop"));
}

TEST(LoginItem, StatusOfTheEntry) {
    struct Case {
        const char* name;
        std::optional<std::string> content; // nothing: no file
        LoginItem::Status expected;
    };
    // The switched-off case also needs CRLF line ends and spaces around the equals sign to be
    // accepted. Hidden counts only within the [Desktop Entry] group, so under an action's group it
    // leaves the entry enabled.
    const std::vector<Case> cases{
        {"missing", std::nullopt, LoginItem::Status::notRegistered},
        {"entry", "[Desktop Entry]\nType=Application\nExec=keldrun\n", LoginItem::Status::enabled},
        {"hidden", "[Desktop Entry]\nExec=keldrun\nHidden=true\n", LoginItem::Status::notRegistered},
        {"switched off", "[Desktop Entry]\r\nExec=keldrun\r\nX-GNOME-Autostart-enabled = false\r\n",
         LoginItem::Status::notRegistered},
        {"hidden in another group", "[Desktop Entry]\nExec=keldrun\n[Desktop Action x]\nHidden=true\n",
         LoginItem::Status::enabled},
        {"no entry group", "Exec=keldrun\n", LoginItem::Status::notFound},
        {"empty", "", LoginItem::Status::notFound},
        {"oversized", "[Desktop Entry]\n" + std::string(70 * 1024, '#'), LoginItem::Status::notFound},
    };
    for (const auto& [name, content, expected] : cases) {
        SCOPED_TRACE(name);
        test::TempTree tree;
        // An empty string still creates a file, which is why "empty" and "missing" expect
        // different results.
        if (content) {
            tree.file("keldrun.desktop", *content);
        }
        EXPECT_EQ(LoginItem::status(tree.url("keldrun.desktop")), expected);
    }
}

TEST(LoginItem, SomethingThatIsNoFileIsNotAnEntry) {
    test::TempTree tree;
    // The folder itself bears the entry's name, one level down so that the name stays free for the
    // FIFO below.
    tree.folder("folder/keldrun.desktop");
    EXPECT_EQ(LoginItem::status(tree.url("folder/keldrun.desktop")), LoginItem::Status::notFound);
    // A FIFO under the name neither blocks the reader nor counts as an entry.
    ASSERT_EQ(::mkfifo(tree.path("keldrun.desktop").c_str(), 0600), 0);
    // A plain open for reading waits until a FIFO has a writer, and none comes here, so a blocking
    // reader would hang the test.
    EXPECT_EQ(LoginItem::status(tree.url("keldrun.desktop")), LoginItem::Status::notFound);
}

} // namespace
} // namespace brivane::platform
