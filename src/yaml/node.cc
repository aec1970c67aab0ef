#include "yaml/node.h"

#include <algorithm>
#include <utility>

namespace tarnwick::yaml {

namespace {

constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one to `max` digits at `pos` into `out`; false when there are none.
bool Digits(std::string_view s, size_t& pos, size_t min, size_t max, int& out) {
  size_t start = pos;
  out = 0;
  while (pos < s.size() && pos - start < max && IsDigit(s[pos])) out = out * 10 + (s[pos++] - '0');
  return pos - start >= min;
}

bool Expect(std::string_view s, size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// hours:minutes:seconds with an optional fraction, each of one or two digits
// and in range.
bool Clock(std::string_view s, size_t& pos) {
  int h, m, sec;
  if (!Digits(s, pos, 1, 2, h) || h > 23 || !Expect(s, pos, ':')) return false;
  if (!Digits(s, pos, 1, 2, m) || m > 59 || !Expect(s, pos, ':')) return false;
  if (!Digits(s, pos, 1, 2, sec) || sec > 59) return false;
  if (Expect(s, pos, '.')) {
    int ignored;
    if (!Digits(s, pos, 1, 9, ignored)) return false;
    while (pos < s.size() && IsDigit(s[pos])) ++pos;
  }
  return true;
}

bool IsTimestamp(std::string_view s) {
  size_t pos = 0;
  int year, month, day;
  if (!Digits(s, pos, 4, 4, year) || !Expect(s, pos, '-')) return false;
  if (!Digits(s, pos, 1, 2, month) || !Expect(s, pos, '-')) return false;
  if (!Digits(s, pos, 1, 2, day)) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  if (day > kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0)) return false;
  if (pos == s.size()) return true;
  if (s[pos] == ' ') {
    ++pos;
    return Clock(s, pos) && pos == s.size();
  }
  if (s[pos] != 'T' && s[pos] != 't') return false;
  ++pos;
  if (!Clock(s, pos)) return false;
  if (Expect(s, pos, 'Z')) return pos == s.size();
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
  ++pos;
  int zh, zm;
  if (!Digits(s, pos, 2, 2, zh) || zh > 23 || !Expect(s, pos, ':')) return false;
  if (!Digits(s, pos, 2, 2, zm) || zm > 59) return false;
  return pos == s.size();
}

bool AllOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool IsInt(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c != '_') s.push_back(c);
  }
  std::string_view v = s;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) v.remove_prefix(1);
  if (v.size() > 2 && v[0] == '0') {
    std::string_view digits = v.substr(2);
    switch (v[1]) {
      case 'x':
      case 'X':
        return AllOf(digits, [](char c) {
          return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
      case 'o':
      case 'O':
        return AllOf(digits, [](char c) { return c >= '0' && c <= '7'; });
      case 'b':
      case 'B':
        return AllOf(digits, [](char c) { return c == '0' || c == '1'; });
      default:
        break;
    }
  }
  return AllOf(v, IsDigit);
}

bool IsFloat(std::string_view s) {
  size_t pos = 0;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
  size_t int_digits = 0, frac_digits = 0;
  while (pos < s.size() && IsDigit(s[pos])) ++pos, ++int_digits;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && IsDigit(s[pos])) ++pos, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    size_t exp_digits = 0;
    while (pos < s.size() && IsDigit(s[pos])) ++pos, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return pos == s.size();
}

}  // namespace

std::string_view ResolvePlainTag(std::string_view s) {
  if (s.empty()) return kNullTag;
  switch (s[0]) {
    case '~':
    case 'n':
    case 'N':
      if (s == "~" || s == "null" || s == "Null" || s == "NULL") return kNullTag;
      return kStrTag;
    case 't':
    case 'T':
    case 'f':
    case 'F':
      if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" ||
          s == "FALSE") {
        return kBoolTag;
      }
      return kStrTag;
    case '<':
      return s == "<<" ? kMergeTag : kStrTag;
    case '.':
    case '+':
    case '-': {
      std::string_view rest = s[0] == '.' ? s : s.substr(1);
      if (rest == ".inf" || rest == ".Inf" || rest == ".INF") return kFloatTag;
      if (s == ".nan" || s == ".NaN" || s == ".NAN") return kFloatTag;
      break;
    }
    default:
      if (!IsDigit(s[0])) return kStrTag;
  }
  // Only numbers and timestamps are left; each starts with a digit, a sign
  // or ".".
  if (IsDigit(s[0]) && IsTimestamp(s)) return kTimestampTag;
  if (IsInt(s)) return kIntTag;
  if (IsFloat(s)) return kFloatTag;
  return kStrTag;
}

std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kCorePrefix)) return "!!" + std::string(tag.substr(kCorePrefix.size()));
  return std::string(tag);
}

std::string LongTag(std::string_view tag) {
  if (tag.starts_with("!!")) return std::string(kCorePrefix) + std::string(tag.substr(2));
  return std::string(tag);
}

bool IsValidAnchorName(std::string_view name) {
  return AllOf(name, [](char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
}

Node::~Node() {
  if (std::none_of(content.begin(), content.end(),
                   [](const Node& child) { return !child.content.empty(); })) {
    return;
  }
  // The grandchildren's lists are taken out before their parents go, so no
  // destructor below this one has children of its own to drop.
  std::vector<std::vector<Node>> lists;
  lists.push_back(std::move(content));
  while (!lists.empty()) {
    std::vector<Node> nodes = std::move(lists.back());
    lists.pop_back();
    for (Node& n : nodes) {
      if (!n.content.empty()) lists.push_back(std::move(n.content));
    }
  }
}

std::string_view ReadBackTag(const Node& n) {
  if (!n.tag.empty()) return n.tag;
  switch (n.kind) {
    case Kind::kScalar:
      return n.HasStyle(kDoubleQuotedStyle) || n.HasStyle(kSingleQuotedStyle) ||
                     n.HasStyle(kLiteralStyle) || n.HasStyle(kFoldedStyle)
                 ? kStrTag
                 : ResolvePlainTag(n.value);
    case Kind::kMapping:
      return kMapTag;
    case Kind::kSequence:
      return kSeqTag;
    default:
      return {};
  }
}

bool SameData(const Node& a, const Node& b) {
  std::vector<std::pair<const Node*, const Node*>> todo{{&a, &b}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x->kind != y->kind || x->value != y->value || x->anchor != y->anchor ||
        ReadBackTag(*x) != ReadBackTag(*y) || x->content.size() != y->content.size()) {
      return false;
    }
    for (size_t i = x->content.size(); i-- > 0;) todo.emplace_back(&x->content[i], &y->content[i]);
  }
  return true;
}

Node NewScalar(std::string value, std::string_view tag) {
  Node n;
  n.kind = Kind::kScalar;
  n.tag = tag.empty() ? std::string(ResolvePlainTag(value)) : std::string(tag);
  n.value = std::move(value);
  return n;
}

Node NewString(std::string value) { return NewScalar(std::move(value), kStrTag); }

Node NewMapping() {
  Node n;
  n.kind = Kind::kMapping;
  n.tag = kMapTag;
  return n;
}

Node NewSequence() {
  Node n;
  n.kind = Kind::kSequence;
  n.tag = kSeqTag;
  return n;
}

Node NewDocument(Node root) {
  Node n;
  n.kind = Kind::kDocument;
  n.content.push_back(std::move(root));
  return n;
}

void AppendPair(Node& mapping, Node key, Node value) {
  mapping.content.push_back(std::move(key));
  mapping.content.push_back(std::move(value));
}

const Node* FindValue(const Node& mapping, std::string_view key) {
  if (mapping.kind != Kind::kMapping) return nullptr;
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2) {
    if (mapping.content[i].value == key) return &mapping.content[i + 1];
  }
  return nullptr;
}

Node* FindValue(Node& mapping, std::string_view key) {
  return const_cast<Node*>(FindValue(static_cast<const Node&>(mapping), key));
}

}  // namespace tarnwick::yaml
