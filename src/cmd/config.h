// The configuration file in the data directory: its records, the default file
// written on a first run, and how the file is found and read.
#ifndef TARNWICK_CMD_CONFIG_H_
#define TARNWICK_CMD_CONFIG_H_

#include <string>
#include <string_view>

#include "sys/error.h"
#include "yaml/node.h"

namespace tarnwick::cmd {

struct MigrateConfig {
  std::string Source;
  std::string Destination;
};

struct ExportConfig {
  std::string Name;
  std::string Output;
};

struct AzureConfig {
  std::string Subscription;
  MigrateConfig Migrate;
  ExportConfig Export;
};

struct Config {
  AzureConfig Azure;
};

// Every field empty except Export.Output, "secrets.json".
Config DefaultConfig();

// A record as a YAML tree whose top is a mapping: one entry per field, in
// declaration order, keyed by the field's name in lower case.
yaml::Document ConfigNode(const Config& config);

// The text of the default configuration file: the YAML writer's layout of
// ConfigNode(DefaultConfig()), written out (a test holds the two equal), so that
// the first run writes it and later runs recognise it without parsing
// (ReadConfig).
extern const std::string_view kDefaultConfigText;

// The configuration file in `dir` (absolute and clean): the first of "config.json",
// "config.toml", "config.yaml", ..., "config" that exists and is not a directory.
// Fails with ErrConfigNotFound's kind and the text
// `Config File "config" Not Found in "[<dir>]"`.
Result<std::string> FindConfigFile(const std::string& dir);

// Finds the configuration file in `dir` and decodes it as a YAML mapping (whatever
// its name ends with). An empty file or a null document is an empty mapping.
// Fails with the search's error, the system's text when the file cannot be read,
// or "While parsing config: <reader's message>". The tree's top is the mapping.
Result<yaml::Document> ReadConfig(const std::string& dir);

// The kind of the error FindConfigFile returns when no candidate exists.
extern const Error ErrConfigNotFound;

}  // namespace tarnwick::cmd

#endif  // TARNWICK_CMD_CONFIG_H_
