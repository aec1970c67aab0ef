#include "cmd/config.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "cmd/commands.h"
#include "output/output.h"
#include "sys/file_io.h"
#include "sys/path.h"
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

const char kNotFoundKind = 0;

// The configuration read by the bootstrap, kept for the rest of the run.
yaml::Node loadedConfig;

void addField(yaml::Node& mapping, const char* key, const std::string& text) {
  yaml::AppendPair(mapping, yaml::NewString(key), yaml::NewString(text));
}

void addField(yaml::Node& mapping, const char* key, yaml::Node value) {
  yaml::AppendPair(mapping, yaml::NewString(key), std::move(value));
}

yaml::Node recordNode(const MigrateConfig& c) {
  yaml::Node m = yaml::NewMapping();
  addField(m, "source", c.Source);
  addField(m, "destination", c.Destination);
  return m;
}

yaml::Node recordNode(const ExportConfig& c) {
  yaml::Node m = yaml::NewMapping();
  addField(m, "name", c.Name);
  addField(m, "output", c.Output);
  return m;
}

yaml::Node recordNode(const AzureConfig& c) {
  yaml::Node m = yaml::NewMapping();
  addField(m, "subscription", c.Subscription);
  addField(m, "migrate", recordNode(c.Migrate));
  addField(m, "export", recordNode(c.Export));
  return m;
}

// Mapping keys lower-cased at every level, as the loaded configuration keeps them.
void lowerKeys(yaml::Node& node) {
  for (size_t i = 0; i < node.content.size(); ++i) {
    yaml::Node& child = node.content[i];
    if (node.kind == yaml::Kind::kMapping && i % 2 == 0 && child.kind == yaml::Kind::kScalar) {
      for (char& c : child.value)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    lowerKeys(child);
  }
}

// Length of the valid UTF-8 sequence at text[i], or 0; its code point in *rune.
size_t utf8Length(std::string_view text, size_t i, unsigned* rune) {
  unsigned char b0 = text[i];
  size_t len;
  unsigned r;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    r = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    r = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    r = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = text[i + k];
    if ((b & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b & 0x3F);
  }
  static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return len;
}

}  // namespace

const Error ErrConfigNotFound("config file not found", &kNotFoundKind);

Config defaultConfig() {
  Config config;
  config.Azure.Export.Output = "secrets.json";
  return config;
}

yaml::Node configNode(const Config& config) {
  yaml::Node m = yaml::NewMapping();
  addField(m, "azure", recordNode(config.Azure));
  return m;
}

Result<std::string> defaultConfigText() { return yaml::Write(configNode(defaultConfig())); }

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default: {
        unsigned rune = 0;
        size_t len = c >= 0x80 ? utf8Length(text, i, &rune) : 0;
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else if (len > 0 && rune >= 0xA0) {
          out.append(text.substr(i, len));
          i += len;
          continue;
        } else if (len > 0) {  // a C1 control
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04x", rune);
          out += escaped;
          i += len;
          continue;
        } else {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\x%02x", c);
          out += escaped;
        }
      }
    }
    ++i;
  }
  out += '"';
  return out;
}

Result<std::string> findConfigFile(const std::string& dir) {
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
  return Fail(
      Error("Config File " + quoteText(kConfigName) + " Not Found in " + quoteText("[" + dir + "]"),
            ErrConfigNotFound.kind()));
}

Result<yaml::Node> readConfig(const std::string& dir) {
  Result<std::string> path = findConfigFile(dir);
  if (!path) return Fail(path.error());
  Result<std::string> text = sys::ReadWholeFile(*path);
  if (!text) return Fail(text.error());
  Result<yaml::Node> tree = yaml::Read(*text);
  if (!tree) return Fail(tree.error().Wrap("While parsing config"));
  if (tree->IsZero()) return yaml::NewMapping();
  yaml::Node root = std::move(tree->content.front());
  if (root.kind == yaml::Kind::kScalar && root.tag == yaml::kNullTag) return yaml::NewMapping();
  if (root.kind != yaml::Kind::kMapping) {
    std::string what = root.kind == yaml::Kind::kSequence ? "a sequence"
                       : root.kind == yaml::Kind::kAlias  ? "an alias"
                                                          : "a scalar";
    return Fail("While parsing config: yaml: line " + std::to_string(root.line) +
                ": cannot decode " + what + " into a mapping");
  }
  lowerKeys(root);
  return root;
}

void initConfig() {
  const std::string searchDir = sys::AbsolutePath(ConfigDir);
  Result<yaml::Node> config = readConfig(searchDir);
  if (!config && config.error().Is(ErrConfigNotFound)) {
    output::ConsoleLine({"Can't read config:", config.error().message()});
    output::ConsoleLine({"Creating default config file..."});
    if (Result<void> made = sys::MakeDirs(ConfigDir, 0755); !made) {
      output::ConsoleLine({"Error creating config directory:", made.error().message()});
      output::Exit(1);
    }
    const std::string path = sys::JoinPath({ConfigDir, kConfigFileName});
    Result<std::string> text = defaultConfigText();
    Result<void> written;
    if (text) {
      written = sys::WriteWholeFile(path, *text, 0644);
    } else {
      written = Fail(text.error());
    }
    if (!written) {
      output::ConsoleLine({"Error writing default config file:", written.error().message()});
      output::Exit(1);
    }
    output::ConsoleLine({"Default config file created at", path});
    config = readConfig(searchDir);
  }
  if (!config) {
    output::ConsoleLine({"Error reading config file:", config.error().message()});
    output::Exit(1);
  }
  loadedConfig = std::move(*config);
}

}  // namespace tarnwick::cmd
