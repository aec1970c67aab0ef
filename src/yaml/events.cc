/*
 * Prepares UTF-8 text for libyaml, turns its node events into Headers, and words the failures met
 * on the way. A text with CR goes through WithLineFeeds before NewParser, since line counting here
 * knows only LF. The parser and the LineOf from LinesIn both borrow the text, so it has to outlive
 * them. Marks and LineOf count lines from 0; messages add 1.
 */
#include "yaml/events.h"

#include <algorithm>

#include "sys/limits.h"
#include "yaml/schema.h"

namespace tarnwick::yaml {

Result<Parser> NewParser(std::string_view text) {
  Parser parser(new yaml_parser_t);
  if (!yaml_parser_initialize(parser.get())) {
    // Released first so that the deleter does not run yaml_parser_delete on a parser that failed
    // to initialize; only the allocation is freed.
    delete parser.release();
    return Fail("yaml: out of memory");
  }
  yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  // Marks count characters; the offsets are worked out for UTF-8 only.
  yaml_parser_set_encoding(parser.get(), YAML_UTF8_ENCODING);
  return parser;
}

// Counts from the start of the text on each call, which suits a single error report. An offset
// past the end is clamped: in "a\nb\n", offset 3 gives 1 and offset 99 gives 2.
LineOf LinesIn(std::string_view text) {
  return [text](size_t offset) {
    size_t end = std::min(offset, text.size());
    return static_cast<size_t>(std::count(text.begin(), text.begin() + end, '\n'));
  };
}

Error SyntaxError(const yaml_parser_t& p, const LineOf& line_of) {
  size_t line = p.problem_mark.line;
  // A reader error sets only the byte offset, not the problem mark, so the line has to be counted
  // from the text.
  if (p.error == YAML_READER_ERROR) line = line_of(p.problem_offset);
  std::string problem = p.problem != nullptr ? p.problem : "unknown syntax error";
  return Error("yaml: line " + std::to_string(line + 1) + ": " + problem);
}

// Takes one more event from the parser and discards it, so the caller cannot read on from that
// event afterwards.
Result<void> CheckDocumentEnd(yaml_parser_t& parser, const yaml_event_t& end,
                              const LineOf& line_of) {
  if (!end.data.document_end.implicit) return {};
  Event next;
  if (!yaml_parser_parse(&parser, &next.e)) return Fail(SyntaxError(parser, line_of));
  return {};
}

std::unexpected<Error> TooDeep(const yaml_event_t& e) {
  return Fail("yaml: line " + std::to_string(e.start_mark.line + 1) +
              ": collections nested more than " + std::to_string(sys::kMaxYamlDepth) +
              " levels deep");
}

std::unexpected<Error> UnknownAnchor(std::string_view name) {
  return Fail("yaml: unknown anchor '" + std::string(name) + "' referenced");
}

Header HeaderOf(const yaml_event_t& e) {
  Header h;
  auto text = [](const yaml_char_t* s) {
    return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
  };
  std::string_view tag;
  switch (e.type) {
    case YAML_ALIAS_EVENT:
      h.kind = Kind::kAlias;
      h.value = text(e.data.alias.anchor);
      return h;
    case YAML_SCALAR_EVENT:
      h.kind = Kind::kScalar;
      h.anchor = text(e.data.scalar.anchor);
      tag = text(e.data.scalar.tag);
      // The length is passed along because a double-quoted scalar can hold a NUL through an
      // escape.
      h.value = std::string_view(reinterpret_cast<const char*>(e.data.scalar.value),
                                 e.data.scalar.length);
      switch (e.data.scalar.style) {
        case YAML_SINGLE_QUOTED_SCALAR_STYLE:
          h.style = kSingleQuotedStyle;
          break;
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
          h.style = kDoubleQuotedStyle;
          break;
        case YAML_LITERAL_SCALAR_STYLE:
          h.style = kLiteralStyle;
          break;
        case YAML_FOLDED_SCALAR_STYLE:
          h.style = kFoldedStyle;
          break;
        default:
          break;
      }
      break;
    case YAML_MAPPING_START_EVENT:
      h.kind = Kind::kMapping;
      h.anchor = text(e.data.mapping_start.anchor);
      tag = text(e.data.mapping_start.tag);
      if (e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE) h.style = kFlowStyle;
      break;
    // Any other event type lands here and is read as a sequence start, so callers must pass node
    // events only.
    default:
      h.kind = Kind::kSequence;
      h.anchor = text(e.data.sequence_start.anchor);
      tag = text(e.data.sequence_start.tag);
      if (e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE) h.style = kFlowStyle;
      break;
  }
  // The tag "!" alone counts as none.
  if (!tag.empty() && tag != "!") {
    h.own_tag = ShortTag(tag);
    h.style |= kTaggedStyle;
  } else if (h.kind == Kind::kScalar) {
    // Style 0 is a plain scalar, whose text decides its tag; a quoted or block one is a string, so
    // "12" in quotes never reaches ResolvePlainTag.
    h.tag = h.style == 0 ? ResolvePlainTag(h.value) : kStrTag;
  } else {
    h.tag = h.kind == Kind::kMapping ? kMapTag : kSeqTag;
  }
  return h;
}

std::string_view WithLineFeeds(std::string_view text, std::string& copy) {
  if (text.find('\r') == std::string_view::npos) return text;
  copy.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      // The CR of a CR LF is dropped, as its LF is copied on the next turn: "a\r\nb\rc" becomes
      // "a\nb\nc". Text is appended, so `copy` must come in empty.
      copy += text[i];
    } else if (i + 1 == text.size() || text[i + 1] != '\n') {
      copy += '\n';
    }
  }
  return copy;
}

}  // namespace tarnwick::yaml
