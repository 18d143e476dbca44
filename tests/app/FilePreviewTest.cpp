/*
 * Runs the preview reader on real files in a temporary tree and checks what comes back: text, an
 * image or a message key that explains the refusal. The first test covers file types, links and
 * encodings, the second the size limits. Both take their PNG from one in-memory encoder.
 */
#include "app/FilePreview.h"

#include "support/TempTree.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

namespace brivane::app {
namespace {

using Kind = PreviewContent::Kind;
using test::TempTree;

std::string pngBytes() {
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST(FilePreviewTest, ReadsOnlyRegularFilesWithoutFollowingLinks) {
    TempTree tree;
    const std::string text = tree.file("notes.txt", "caf\xC3\xA9 list\n");
    const std::string secret = tree.file("secret.txt", "do not show");
    const std::string link = tree.symlink("planted.txt", secret);
    const std::string fifo = tree.path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string image = tree.file("dot.png", pngBytes());
    // The explicit length 5 keeps the zero byte and the two letters after it; built from the bare
    // literal, the string would stop at "ab".
    const std::string binary = tree.file("blob.bin", std::string("ab\0cd", 5));
    // 0xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, which is incomplete here.
    const std::string invalid = tree.file("latin1.txt", "caf\xE9");

    struct Case {
        std::string path;
        Kind kind;
        QString text;
    };
    const Case cases[] = {
        {text, Kind::text, QString::fromUtf8("café list\n")},
        {link, Kind::message, "preview.link"},
        {fifo, Kind::message, "preview.notRegular"}, // O_NONBLOCK: the open does not wait for a writer
        {tree.path(), Kind::message, "preview.notRegular"},
        {tree.path("gone.txt"), Kind::message, "preview.missing"},
        {binary, Kind::message, "preview.unsupported"},
        {invalid, Kind::message, "preview.unsupported"},
    };
    for (const auto& c : cases) {
        const PreviewContent content = preview::readFile(c.path);
        EXPECT_EQ(content.kind, c.kind) << c.path;
        EXPECT_EQ(content.text, c.text) << c.path;
    }
    const PreviewContent picture = preview::readFile(image);
    ASSERT_EQ(picture.kind, Kind::image);
    EXPECT_EQ(picture.image.size(), QSize(8, 4));
}

TEST(FilePreviewTest, TextIsCutAtTheLimitOnACharacterBoundary) {
    TempTree tree;
    // One byte short of the limit, then a two-byte character that would straddle it.
    std::string content(static_cast<std::size_t>(preview::textLimit - 1), 'a');
    // With a limit of N bytes, 0xC3 is the last byte inside it and 0xA9 the first outside, so a
    // plain cut would leave half a character. The expected size is therefore N - 1, all of it
    // ASCII, which makes bytes and QString units agree.
    content += "\xC3\xA9 and more";
    const PreviewContent cut = preview::readFile(tree.file("long.txt", content));
    ASSERT_EQ(cut.kind, Kind::text);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.text.size(), preview::textLimit - 1);
    EXPECT_FALSE(preview::readFile(tree.file("short.txt", "x")).truncated);

    std::string huge = pngBytes();
    // The zero padding takes the file 10 bytes past the limit while the PNG data in front stays
    // intact, so only the size can cause the refusal.
    huge.resize(static_cast<std::size_t>(preview::imageLimit + 10), '\0');
    EXPECT_EQ(preview::readFile(tree.file("huge.png", huge)).text, "preview.tooLarge");
}

} // namespace
} // namespace brivane::app
