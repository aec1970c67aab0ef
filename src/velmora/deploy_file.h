// Rewriting the image tag of a platform deploy file.
#ifndef TARNWICK_VELMORA_DEPLOY_FILE_H_
#define TARNWICK_VELMORA_DEPLOY_FILE_H_

#include <expected>
#include <functional>
#include <string>

#include "sys/error.h"
#include "yaml/node.h"

namespace tarnwick::velmora {

// The step in which UpdateDeployFileTag failed, for the command's report.
enum class DeployStep {
  kWorkingDirectory,   // the working directory could not be had
  kPlatformDirectory,  // no platform directory in it or above it
  kWalk,               // the platform directory could not be walked
  kDeployFile,         // no deploy file in a folder of that name
  kParse,              // parseDeployFile
  kImageNode,          // findImageNode
  kTagNode,            // findTagNode
  kWrite,              // writeDeployFile
};

// A failed UpdateDeployFileTag: its step and its cause. The cause is an
// ordinary Error; the step is what the command needs besides it, since the
// report of a failure differs by step (its log message and attributes), and a
// step is no kind of error that other modules share.
struct DeployFailure {
  DeployStep step;
  Error error;
};

// Sets the `tag` entry of the top-level `image` mapping in the deploy.yaml of the
// folder named `parentFolder` (found below the platform directory) to `tag`, and
// writes the file back in the YAML writer's layout with everything else kept.
// Returns the path of the file written. Writes nothing to the user: on failure
// the file is left as it was and the failure names its step; a missing
// platform directory fails with "No .velmora directory found in current or
// parent directories", a missing deploy file with "deploy.yaml not found in
// specified parent folder", every other step with its cause.
//
// A rewrite of that file that an earlier run left unfinished (a crash while it
// was rewritten in place) is undone before the file is read
// (sys::UndoInterruptedRewrite, looking beside the file and in `journalDir`),
// and `restored`, when given, is called with the file's path; a failure to undo
// it fails the read step with "error reading deploy file: <reason>". A file
// rewritten in place keeps its old text in a journal beside it, or in
// `journalDir` when its folder cannot take a new file.
std::expected<std::string, DeployFailure> UpdateDeployFileTag(
    const std::string& tag, const std::string& parentFolder, const std::string& journalDir = "",
    const std::function<void(const std::string& path)>& restored = nullptr);

// --- The steps, exposed for tests and benchmarks. ---

// The document tree of the file at `path`, a regular file of at most 4 MiB.
// Fails with "error reading deploy file: <reason>" ("read <path>: file too large
// (more than 4194304 bytes)" for a larger one, "read <path>: not a regular file"
// for a named pipe or a device) or "error parsing deploy file: <reader's
// message>".
Result<yaml::Document> parseDeployFile(const std::string& path);

// The value node of the first top-level key "image" of the document `doc` (its
// top). Fails with "invalid YAML document", "root node is not a mapping" or
// "image node not found". The node is `doc`'s, valid while no node is added.
Result<yaml::Node*> findImageNode(yaml::Document& doc);

// The value node of the first key "tag" of the mapping `imageNode` of `doc`,
// aliases and merged keys not followed. Fails with "image node is not a
// mapping" or "tag node not found".
Result<yaml::Node*> findTagNode(yaml::Document& doc, const yaml::Node& imageNode);

// Gives `tagNode` of `doc` the text `tag`, keeping its style, explicit tag,
// anchor and comments. A value that was read as a string stays a string
// (double-quoted if its plain form would read back as another type); one read
// as another type keeps that type, which the writer then states explicitly. A
// mapping or a sequence is left as it is.
void SetTagValue(yaml::Document& doc, yaml::Node& tagNode, const std::string& tag);

// Writes the document tree to the file at `path`, replacing its content atomically, or in place
// where a new file could not keep what the file is (its ACL, other names, mount; see
// sys::FileReplacement): the text goes to the temporary file (or memory) as it is made, and is
// read back from there and must give the same data as `doc` (yaml::ReadsAs) before it replaces
// the file. Fails, leaving the file as it was and no temporary file behind, with "error writing
// deploy file: <reason>" for a file that cannot be replaced (found before anything is written) or
// a failure of the temporary file or the in-place rewrite; with "error marshaling deploy file:
// <writer's message>" (also for text longer than 64 MiB: "yaml: text longer than 67108864
// bytes"); or with "error marshaling deploy file: written text does not read back" (followed by
// ": <reader's message>" when it does not read at all).
// A rewrite in place keeps the old text in a journal beside the file, or in
// `journalDir` when the file's folder cannot take one.
Result<void> writeDeployFile(const std::string& path, const yaml::Document& doc,
                             const std::string& journalDir = "");

}  // namespace tarnwick::velmora

#endif  // TARNWICK_VELMORA_DEPLOY_FILE_H_
