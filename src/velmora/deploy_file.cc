/*
 * Changes the image tag of a deploy file by editing its YAML tree and writing the whole tree back.
 * UpdateDeployFileTag runs the steps in order: locate the file, undo an interrupted rewrite,
 * parse, find the image and tag nodes, set the value, write. The first step that fails ends the
 * run and is returned with its cause. The found nodes are pointers into the parsed tree, so the
 * edit shows up in what is written. The new text is read back and compared with the tree before it
 * replaces the file.
 */
#include "velmora/deploy_file.h"

#include <optional>

#include "sys/atomic_file.h"
#include "sys/file_io.h"
#include "sys/limits.h"
#include "sys/rewrite_journal.h"
#include "velmora/platform_dir.h"
#include "yaml/schema.h"
#include "yaml/yaml.h"

namespace tarnwick::velmora {

namespace {

// Stands alone when the text reads back as other data, and has the reader's message added when the
// text does not read at all.
constexpr std::string_view kNoReadBack =
    "error marshaling deploy file: written text does not read back";

}  // namespace

Result<yaml::Document> parseDeployFile(const std::string& path) {
  Result<std::string> text = sys::ReadRegularFile(path, sys::kMaxDeployFileSize);
  if (!text) return Fail(text.error().Wrap("error reading deploy file"));
  Result<yaml::Document> tree = yaml::Read(std::move(*text));
  if (!tree) return Fail(tree.error().Wrap("error parsing deploy file"));
  return tree;
}

Result<yaml::Node*> findImageNode(yaml::Document& doc) {
  const yaml::Node& top = doc.top();
  // An empty or comment-only file parses without error but has no root, so it must stop here,
  // before front() is called on an empty list.
  if (top.kind != yaml::Kind::kDocument || doc.Children(top).empty()) {
    return Fail("invalid YAML document");
  }
  const yaml::Node& root = doc.Children(top).front();
  if (root.kind != yaml::Kind::kMapping) return Fail("root node is not a mapping");
  yaml::Node* image = yaml::FindValue(doc, root, "image");
  if (image == nullptr) return Fail("image node not found");
  return image;
}

Result<yaml::Node*> findTagNode(yaml::Document& doc, const yaml::Node& imageNode) {
  // An alias is a kind of its own, so `image: *b` fails here even when the anchored value is a
  // mapping.
  if (imageNode.kind != yaml::Kind::kMapping) return Fail("image node is not a mapping");
  yaml::Node* tag = yaml::FindValue(doc, imageNode, "tag");
  if (tag == nullptr) return Fail("tag node not found");
  return tag;
}

void SetTagValue(yaml::Document& doc, yaml::Node& tagNode, const std::string& tag) {
  if (tagNode.kind == yaml::Kind::kMapping || tagNode.kind == yaml::Kind::kSequence) return;
  doc.SetValue(tagNode, tag);
  // An alias has just taken the text as its anchor name, and an explicit tag already fixes the
  // type, so neither needs the quoting below.
  if (tagNode.kind != yaml::Kind::kScalar || tagNode.HasStyle(yaml::kTaggedStyle)) return;
  constexpr uint8_t kNotPlain = yaml::kDoubleQuotedStyle | yaml::kSingleQuotedStyle |
                                yaml::kLiteralStyle | yaml::kFoldedStyle;
  // Quoted and block scalars read as strings whatever their text: '1.2' given true becomes 'true'
  // with no further change.
  if ((tagNode.style & kNotPlain) != 0) return;
  // A plain string whose new text reads back as another type is quoted so that
  // it stays a string. Any other type is kept, and the writer states it because
  // the text no longer resolves to it.
  if (doc.Tag(tagNode) == yaml::kStrTag && yaml::ResolvePlainTag(tag) != yaml::kStrTag) {
    // The plain value latest given 12 is written as "12", while the integer 12 given v1.4.3 does
    // not get here and is written as !!int v1.4.3.
    tagNode.style |= yaml::kDoubleQuotedStyle;
  }
}

Result<void> writeDeployFile(const std::string& path, const yaml::Document& doc,
                             const std::string& journalDir) {
  Result<sys::FileReplacement> file = sys::FileReplacement::Begin(path, 0644, journalDir);
  if (!file) return Fail(file.error().Wrap("error writing deploy file"));
  // A failure of the file is the one reported, not the writer's or reader's
  // stop that it causes.
  std::optional<Error> file_error;
  Result<void> written = yaml::Write(
      doc,
      [&](std::string_view piece) {
        // The callback can hand back only a bool, where false stops the writer, so the cause is
        // kept in file_error.
        Result<void> appended = file->Append(piece);
        if (!appended) file_error = appended.error();
        return appended.has_value();
      },
      sys::kMaxDeployWrittenSize);
  if (file_error) return Fail(file_error->Wrap("error writing deploy file"));
  if (!written) return Fail(written.error().Wrap("error marshaling deploy file"));
  // The file is replaced only by text that reads back to the tree it was made
  // from, so that no fault of the writer can change what the file means.
  Result<bool> same = yaml::ReadsAs(
      [&](size_t offset, char* buffer, size_t size) -> Result<size_t> {
        Result<size_t> got = file->ReadAt(offset, buffer, size);
        if (!got) file_error = got.error();
        return got;
      },
      doc);
  // The earlier check returned if file_error was set, so a value here comes from ReadAt.
  if (file_error) return Fail(file_error->Wrap("error writing deploy file"));
  if (!same) return Fail(same.error().Wrap(kNoReadBack));
  if (!*same) return Fail(std::string(kNoReadBack));
  // Commit is the step that replaces the file, so it must stay behind every check above.
  Result<void> committed = file->Commit();
  if (!committed) return Fail(committed.error().Wrap("error writing deploy file"));
  return {};
}

std::expected<std::string, DeployFailure> UpdateDeployFileTag(
    const std::string& tag, const std::string& parentFolder, const std::string& journalDir,
    const std::function<void(const std::string& path)>& restored) {
  auto failed = [](DeployStep step, Error error) {
    return std::unexpected(DeployFailure{step, std::move(error)});
  };
  Result<std::string> wd = sys::WorkingDirectory();
  if (!wd) return failed(DeployStep::kWorkingDirectory, wd.error());
  std::optional<std::string> velmoraDir = LocateVelmoraDir(*wd);
  if (!velmoraDir) {
    return failed(DeployStep::kPlatformDirectory,
                  Error("No .velmora directory found in current or parent directories"));
  }
  // The two layers part two failures: an error means the walk itself failed, an empty optional
  // that it finished without a match.
  Result<std::optional<std::string>> path = SearchDeployFile(*velmoraDir, parentFolder);
  if (!path) return failed(DeployStep::kWalk, path.error());
  if (!*path) {
    return failed(DeployStep::kDeployFile,
                  Error("deploy.yaml not found in specified parent folder"));
  }

  // Must come before the parse: a half-written file could still parse as shortened data, which
  // would then be written back as if it were whole.
  Result<sys::JournalOutcome> undone = sys::UndoInterruptedRewrite(**path, journalDir);
  if (!undone) return failed(DeployStep::kParse, undone.error().Wrap("error reading deploy file"));
  // `restored` may be empty, and calling an empty std::function throws.
  if (*undone == sys::JournalOutcome::kRestored && restored) restored(**path);
  Result<yaml::Document> tree = parseDeployFile(**path);
  if (!tree) return failed(DeployStep::kParse, tree.error());
  // `image` and `tagNode` point into `tree`, which must stay alive and gain no node until the tag
  // is set.
  Result<yaml::Node*> image = findImageNode(*tree);
  if (!image) return failed(DeployStep::kImageNode, image.error());
  Result<yaml::Node*> tagNode = findTagNode(*tree, **image);
  if (!tagNode) return failed(DeployStep::kTagNode, tagNode.error());
  SetTagValue(*tree, **tagNode, tag);
  Result<void> written = writeDeployFile(**path, *tree, journalDir);
  if (!written) return failed(DeployStep::kWrite, written.error());
  return std::move(**path);
}

}  // namespace tarnwick::velmora
