// ReadsAs: the events of a text compared with a tree as they come, with
// nothing built.

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "sys/limits.h"
#include "yaml/events.h"
#include "yaml/yaml.h"

namespace tarnwick::yaml {

namespace {

// Whether the text `parser` reads reads to the data of `expected` (see
// ReadsAs). Once the data differ the rest is still parsed, so that text Read
// would refuse fails here too, with the same error.
Result<bool> CompareRead(yaml_parser_t& parser, const Document& expected, const LineOf& line_of,
                         const std::function<std::optional<Error>()>& input_error) {
  // The open collections (and the document) of `expected`, with the child the
  // next node must match; once the data differ, only how many.
  struct Open {
    std::span<const Node> children;
    size_t next;
  };
  std::vector<Open> open;
  size_t depth = 0;
  bool same = true;
  NameSet anchors;
  const Node& top = expected.top();
  for (;;) {
    Event ev;
    if (!yaml_parser_parse(&parser, &ev.e)) {
      if (std::optional<Error> failed = input_error(); failed) return Fail(*failed);
      return Fail(SyntaxError(parser, line_of));
    }
    const yaml_event_t& e = ev.e;
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        return top.kind == Kind::kNone;
      case YAML_DOCUMENT_START_EVENT:
        same = top.kind == Kind::kDocument;
        if (same) open.push_back(Open{expected.Children(top), 0});
        break;
      case YAML_DOCUMENT_END_EVENT: {
        Result<void> ended = CheckDocumentEnd(parser, e, line_of);
        if (!ended) {
          if (std::optional<Error> failed = input_error(); failed) return Fail(*failed);
          return Fail(ended.error());
        }
        return same && open.back().next == open.back().children.size();
      }
      case YAML_ALIAS_EVENT:
      case YAML_SCALAR_EVENT:
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const Header h = HeaderOf(e);
        const bool collection = h.kind == Kind::kMapping || h.kind == Kind::kSequence;
        if (collection && depth >= static_cast<size_t>(sys::kMaxYamlDepth)) return TooDeep(e);
        if (h.kind == Kind::kAlias && !anchors.contains(h.value)) return UnknownAnchor(h.value);
        if (!h.anchor.empty()) anchors.emplace(h.anchor);
        if (collection) ++depth;
        if (!same) break;
        Open& parent = open.back();
        if (parent.next == parent.children.size()) {
          same = false;
          break;
        }
        const Node& want = parent.children[parent.next++];
        same = want.kind == h.kind && expected.Value(want) == h.value &&
               expected.Anchor(want) == h.anchor && ReadBackTag(expected, want) == h.Tag();
        if (same && collection) open.push_back(Open{expected.Children(want), 0});
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        --depth;
        if (!same) break;
        same = open.back().next == open.back().children.size();
        open.pop_back();
        break;
      default:
        break;
    }
  }
}

// WithLineFeeds for text read in pieces from a TextReader.
class LineFeedStream {
 public:
  explicit LineFeedStream(const TextReader& reader) : reader_(reader) {}

  // Fills `buffer` with the next `size` bytes of the text, or with what is
  // left of it; 0 at its end. libyaml then reads ahead exactly as far as it
  // does in the whole text, and so reports the same error first.
  Result<size_t> Next(char* buffer, size_t size) {
    size_t out = 0;
    while (out < size) {
      Result<size_t> got = reader_(offset_, buffer + out, size - out);
      if (!got) return got;
      if (*got == 0) break;
      offset_ += *got;
      char* piece = buffer + out;
      if (!after_cr_ && std::memchr(piece, '\r', *got) == nullptr) {
        out += *got;
        continue;
      }
      for (size_t i = 0; i < *got; ++i) {
        char c = piece[i];
        if (c == '\n' && after_cr_) {
          after_cr_ = false;
          continue;
        }
        after_cr_ = c == '\r';
        buffer[out++] = after_cr_ ? '\n' : c;
      }
    }
    return out;
  }

 private:
  const TextReader& reader_;
  size_t offset_ = 0;
  bool after_cr_ = false;
};

}  // namespace

Result<bool> ReadsAs(const TextReader& text, const Document& expected) {
  Parser parser(new yaml_parser_t);
  if (!yaml_parser_initialize(parser.get())) {
    delete parser.release();
    return Fail("yaml: out of memory");
  }
  struct Source {
    LineFeedStream stream;
    std::optional<Error> error;
  } source{LineFeedStream(text), {}};
  yaml_parser_set_input(
      parser.get(),
      [](void* data, unsigned char* buffer, size_t size, size_t* size_read) -> int {
        Source& s = *static_cast<Source*>(data);
        Result<size_t> got = s.stream.Next(reinterpret_cast<char*>(buffer), size);
        if (!got) {
          s.error = got.error();
          return 0;
        }
        *size_read = *got;
        return 1;
      },
      &source);
  yaml_parser_set_encoding(parser.get(), YAML_UTF8_ENCODING);
  // A reader error names its byte offset: the text is read again up to it.
  auto line_of = [&text](size_t offset) {
    LineFeedStream again(text);
    char buffer[16384];
    size_t line = 0, done = 0;
    while (done < offset) {
      Result<size_t> got = again.Next(buffer, std::min(sizeof buffer, offset - done));
      if (!got || *got == 0) break;
      line += static_cast<size_t>(std::count(buffer, buffer + *got, '\n'));
      done += *got;
    }
    return line;
  };
  return CompareRead(*parser, expected, line_of, [&source] { return source.error; });
}

}  // namespace tarnwick::yaml
