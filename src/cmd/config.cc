#include "cmd/config.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <span>
#include <vector>

#include "cmd/commands.h"
#include "output/output.h"
#include "sys/file_io.h"
#include "sys/limits.h"
#include "sys/path.h"
#include "sys/quote.h"
#include "yaml/yaml.h"

namespace tarnwick::cmd {

namespace {

constexpr char kConfigName[] = "config";
constexpr char kConfigFileName[] = "config.yaml";

// The extensions the search tries, in order, before the bare name.
constexpr const char* kConfigExtensions[] = {
    "json", "toml", "yaml",   "yml",    "properties", "props",
    "prop", "hcl",  "tfvars", "dotenv", "env",        "ini",
};

// A key and its value, for a mapping's entries.
void AddField(yaml::Document& d, std::vector<yaml::Node>& entries, const char* key,
              const std::string& text) {
  entries.push_back(d.NewString(key));
  entries.push_back(d.NewString(text));
}

void AddField(yaml::Document& d, std::vector<yaml::Node>& entries, const char* key,
              yaml::Node value) {
  entries.push_back(d.NewString(key));
  entries.push_back(value);
}

yaml::Node RecordNode(yaml::Document& d, const MigrateConfig& c) {
  std::vector<yaml::Node> m;
  AddField(d, m, "source", c.Source);
  AddField(d, m, "destination", c.Destination);
  return d.NewMapping(m);
}

yaml::Node RecordNode(yaml::Document& d, const ExportConfig& c) {
  std::vector<yaml::Node> m;
  AddField(d, m, "name", c.Name);
  AddField(d, m, "output", c.Output);
  return d.NewMapping(m);
}

yaml::Node RecordNode(yaml::Document& d, const AzureConfig& c) {
  std::vector<yaml::Node> m;
  AddField(d, m, "subscription", c.Subscription);
  AddField(d, m, "migrate", RecordNode(d, c.Migrate));
  AddField(d, m, "export", RecordNode(d, c.Export));
  return d.NewMapping(m);
}

// Mapping keys lower-cased at every level, as the loaded configuration keeps them.
// Without recursion: the file may nest thousands of levels deep.
void LowerKeys(yaml::Document& doc, yaml::Node& root) {
  std::vector<yaml::Node*> todo{&root};
  std::string lower;
  while (!todo.empty()) {
    yaml::Node& node = *todo.back();
    todo.pop_back();
    std::span<yaml::Node> children = doc.Children(node);
    for (size_t i = 0; i < children.size(); ++i) {
      yaml::Node& child = children[i];
      if (node.kind == yaml::Kind::kMapping && i % 2 == 0 && child.kind == yaml::Kind::kScalar) {
        lower = doc.Value(child);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower != doc.Value(child)) doc.SetValue(child, lower);
      }
      todo.push_back(&child);
    }
  }
}

}  // namespace

const Error ErrConfigNotFound("config file not found", ErrorKind::kNotFound);

Config DefaultConfig() {
  Config config;
  config.Azure.Export.Output = "secrets.json";
  return config;
}

yaml::Document ConfigNode(const Config& config) {
  yaml::Document d;
  std::vector<yaml::Node> m;
  AddField(d, m, "azure", RecordNode(d, config.Azure));
  d.SetTop(d.NewMapping(m));
  return d;
}

const std::string_view kDefaultConfigText = R"(azure:
    subscription: ""
    migrate:
        source: ""
        destination: ""
    export:
        name: ""
        output: secrets.json
)";

Result<std::string> FindConfigFile(const std::string& dir) {
  auto usable = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  };
  for (const char* ext : kConfigExtensions) {
    std::string path = sys::JoinPath({dir, std::string(kConfigName) + "." + ext});
    if (usable(path)) return path;
  }
  std::string bare = sys::JoinPath({dir, kConfigName});
  if (usable(bare)) return bare;
  return Fail(Error(
      "Config File " + sys::Quote(kConfigName) + " Not Found in " + sys::Quote("[" + dir + "]"),
      ErrConfigNotFound.kind()));
}

Result<yaml::Document> ReadConfig(const std::string& dir) {
  Result<std::string> path = FindConfigFile(dir);
  if (!path) return Fail(path.error());
  // Read only a regular file: a named pipe in its place must not hold the run.
  Result<std::string> text = sys::ReadRegularFile(*path, sys::kMaxConfigFileSize);
  // A file gone since the search is a failure to read it, not a missing
  // configuration file: only the search's error has ErrConfigNotFound's kind.
  if (!text) return Fail(Error(text.error().message()));
  // Nearly every run finds the file as the first run wrote it: its tree is then
  // the default record's, made without the parser. `tarnwick version` with the
  // default file runs 120,000 instructions instead of 178,000
  // (`valgrind --tool=callgrind build/tarnwick version`) and touches 47 pages
  // instead of 52 (`perf stat -e page-faults`).
  if (*text == kDefaultConfigText) return ConfigNode(DefaultConfig());
  Result<yaml::Document> tree = yaml::Read(std::move(*text));
  if (!tree) return Fail(tree.error().Wrap("While parsing config"));
  yaml::Document& doc = *tree;
  auto empty = [&] {
    doc.SetTop(doc.NewMapping());
    return std::move(doc);
  };
  if (doc.IsZero()) return empty();
  yaml::Node root = doc.Children(doc.top()).front();
  if (root.kind == yaml::Kind::kScalar && doc.Tag(root) == yaml::kNullTag) return empty();
  if (root.kind != yaml::Kind::kMapping) {
    std::string what = root.kind == yaml::Kind::kSequence ? "a sequence"
                       : root.kind == yaml::Kind::kAlias  ? "an alias"
                                                          : "a scalar";
    return Fail("While parsing config: yaml: line " +
                std::to_string(doc.Position(doc.Children(doc.top()).front()).line) +
                ": cannot decode " + what + " into a mapping");
  }
  LowerKeys(doc, root);
  doc.SetTop(root);
  return std::move(doc);
}

void initConfig(const cli::Command& target) {
  const output::ConsoleStream stream =
      target.reserves_stdout ? output::ConsoleStream::kStderr : output::ConsoleStream::kStdout;
  auto say = [stream](std::initializer_list<std::string_view> operands) {
    output::ConsoleLine(stream, operands);
  };
  const std::string searchDir = sys::AbsolutePath(ConfigDir);
  Result<yaml::Document> config = ReadConfig(searchDir);
  if (!config && config.error().Is(ErrConfigNotFound)) {
    say({"Can't read config:", config.error().message()});
    say({"Creating default config file..."});
    if (Result<void> made = sys::MakeDirs(ConfigDir, 0755); !made) {
      say({"Error creating config directory:", made.error().message()});
      output::Exit(1);
    }
    const std::string path = sys::JoinPath({ConfigDir, kConfigFileName});
    // Created only at its own name: a link there (one the search passed over,
    // dangling or naming a directory) must not send the file anywhere else.
    if (Result<void> written = sys::WriteNewFile(path, kDefaultConfigText, 0644); !written) {
      say({"Error writing default config file:", written.error().message()});
      output::Exit(1);
    }
    say({"Default config file created at", path});
    config = ReadConfig(searchDir);
  }
  // No command reads a setting yet: the file is read so that a damaged one is
  // reported, and its tree is dropped.
  if (!config) {
    say({"Error reading config file:", config.error().message()});
    output::Exit(1);
  }
}

}  // namespace tarnwick::cmd
