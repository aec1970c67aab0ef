/*
 * Checks the manual page from the smallest piece up: escaping a line, laying out paragraphs and
 * examples, then a whole page compared with a literal. App supplies a small command tree and its
 * Manual, which the last test also sends through Execute as the hidden request. Since the page is
 * compared whole, a changed help text, flag order or macro needs the same change in the literal.
 */
#include "cli/man_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/command.h"

namespace tarnwick::cli {
namespace {

TEST(RoffEscapeTest, EscapesWhatRoffWouldRead) {
  // A byte that cannot start a character and a character cut off at the end each give one
  // \[uFFFD]. Control characters are replaced one for one: the tab, \x01 and \x7f give three
  // blanks, two of them at the end.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain words", "plain words"},
      {"--no-descriptions", R"(\-\-no\-descriptions)"},
      {R"(C:\dir\n)", R"(C:\edir\en)"},
      {".velmora", R"(\&.velmora)"},
      {"'quoted'", R"(\&'quoted')"},
      {"a.b 'c' \"d\"", "a.b 'c' \"d\""},  // only at the start of a line
      {"caf\xc3\xa9", R"(caf\[u00E9])"},
      {"\xf0\x9f\x8e\x89", R"(\[u1F389])"},
      {"\xff|\xc3", R"(\[uFFFD]|\[uFFFD])"},
      {"a\tb\x01\x7f", "a b  "},
      {"\\fBbold", R"(\efBbold)"},
  };
  for (const Case& c : cases) EXPECT_EQ(RoffEscape(c.in), c.want) << c.in;
}

TEST(RoffParagraphsTest, ParagraphsAndExamples) {
  // Text of nothing but blanks gives no output, not even a macro, and a run of empty lines gives
  // one separator. An example at the very start has no separator before it. Its leading dot is
  // still escaped, because .nf stops filling but not the reading of requests.
  struct Case {
    std::string in, paragraph, want;
  } cases[] = {
      {"", ".PP", ""},
      {"\n \n", ".PP", ""},
      {"one\ntwo\n", ".PP", "one\ntwo\n"},
      {"one\n\n \n\t\ntwo", ".PP", "one\n.PP\ntwo\n"},
      {"one\n\ntwo", ".IP", "one\n.IP\ntwo\n"},
      {"Run:\n\n\tapp --x\n\tapp \\y\n\nAfter.\n", ".PP",
       "Run:\n.PP\n.in +4n\n.nf\napp \\-\\-x\napp \\ey\n.fi\n.in\n.PP\nAfter.\n"},
      {"Run:\n  app\nafter", ".PP", "Run:\n.PP\n.in +4n\n.nf\napp\n.fi\n.in\n.PP\nafter\n"},
      {"\t.dot\n", ".PP", ".in +4n\n.nf\n\\&.dot\n.fi\n.in\n"},
      {"text  \n.next line\n", ".PP", "text\n\\&.next line\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(RoffParagraphs(c.in, c.paragraph), c.want) << c.in;
}

// "app" with `serve` (flags with defaults), `db` (not runnable) with `migrate`,
// and a hidden `secret` with a child of its own.
class App {
 public:
  App() {
    auto run = [](const Args&, const Streams&) {};
    // Commands with a run function show "[flags]" in the expected usage lines; root and db have
    // none and show only "[command]".
    serve.run = run;
    migrate.run = run;
    secret.run = run;
    hidden_child.run = run;
    secret.hidden = true;
    // The tree is built from the addresses of members, so its commands live just as long as the
    // App. The expected page has db before serve, which is not the order they are added in.
    root.AddCommand(&serve);
    root.AddCommand(&db);
    root.AddCommand(&secret);
    db.AddCommand(&migrate);
    secret.AddCommand(&hidden_child);
    serve.StringFlag("port", 'p', "port to listen on", "8080");
    serve.BoolFlag("color", 0, "colour output", true);
    migrate.BoolFlag("up", 'u', "migrate up");
    manual.date = "2024-05-01";
    manual.source = "app 1.2.3";
    // The example inside an item checks that .IP separates its paragraphs. The quotes in the FILES
    // text must stay plain, since they stand in a text line and not in a macro argument.
    manual.sections = {
        {"EXIT STATUS", "", {{"0", "Success."}, {"1", "Failure:\n\n\tapp -x"}}},
        {"FILES", "Below \"~\":", {{".apprc", "Settings."}}},
    };
  }

  Command root{"app", "app short", "An app for tests.\n\nExample:\n\n\tapp serve .\n"};
  Command serve{"serve [dir]", "Serve files"};
  Command db{"db", "Database tools"};
  Command migrate{"migrate", "Migrate the schema", "Migrate the schema.\n- up or down\n"};
  Command secret{"secret", "Hidden thing"};
  Command hidden_child{"inner", "Inside the hidden thing"};
  Manual manual;
};

// The literal starts right after the parenthesis, because a line feed there would put an empty
// line before .TH. Flags are in order of their long names, so -h stands between --color and
// --port.
const char kAppPage[] = R"(.TH "APP" 1 "2024\-05\-01" "app 1.2.3" "User Commands"
.SH NAME
app \- app short
.SH SYNOPSIS
\fBapp\fR [command]
.SH DESCRIPTION
An app for tests.
.PP
Example:
.PP
.in +4n
.nf
app serve .
.fi
.in
.SH COMMANDS
.SS "app db"
\fBapp db\fR [command]
.PP
Database tools
.SS "app db migrate"
\fBapp db migrate\fR [flags]
.PP
Migrate the schema.
\- up or down
.SS "app serve"
\fBapp serve\fR [dir] [flags]
.PP
Serve files
.SH OPTIONS
.SS "app"
.TP
\fB\-h\fR, \fB\-\-help\fR
help for app
.SS "app db"
.TP
\fB\-h\fR, \fB\-\-help\fR
help for db
.SS "app db migrate"
.TP
\fB\-h\fR, \fB\-\-help\fR
help for migrate
.TP
\fB\-u\fR, \fB\-\-up\fR
migrate up
.SS "app serve"
.TP
\fB\-\-color\fR
colour output (default true)
.TP
\fB\-h\fR, \fB\-\-help\fR
help for serve
.TP
\fB\-p\fR, \fB\-\-port\fR \fIstring\fR
port to listen on (default "8080")
.SH "EXIT STATUS"
.TP
\fB0\fR
Success.
.TP
\fB1\fR
Failure:
.IP
.in +4n
.nf
app \-x
.fi
.in
.SH "FILES"
Below "~":
.TP
\fB.apprc\fR
Settings.
)";

TEST(ManualPageTest, WholePageOfASmallTree) {
  App app;
  EXPECT_EQ(ManualPage(app.root, app.manual), kAppPage);
}

TEST(ManualPageTest, QuotesInMacroArgumentsAndARunnableRoot) {
  // Only the first word of the use line is the name: it alone is in bold and in .TH, while "it"
  // stays in the usage line as plain text.
  Command root{"say \"it\"", "says -things-"};
  root.run = [](const Args&, const Streams&) {};
  // The source is left empty and must still appear as "", or the title would move into its place
  // in .TH.
  Manual manual;
  manual.date = "d \"1\"";
  const std::string page = ManualPage(root, manual);
  // The part before OPTIONS also shows that a root without children gets no COMMANDS section.
  EXPECT_EQ(page.substr(0, page.find(".SH OPTIONS")),
            ".TH \"SAY\" 1 \"d \\(dq1\\(dq\" \"\" \"User Commands\"\n"
            ".SH NAME\n"
            "say \\- says \\-things\\-\n"
            ".SH SYNOPSIS\n"
            "\\fBsay\\fR \"it\" [flags]\n"
            ".SH DESCRIPTION\n"
            "says \\-things\\-\n");
}

TEST(ManualRequestTest, AnsweredOnlyWhenTheProgramGivesAManual) {
  App app;
  AddBuiltinCommands(app.root);
  std::string out, err;
  bool initialized = false;
  ExecuteOptions options;
  options.streams.out = [&](std::string_view text) { out += text; };
  options.streams.err = [&](std::string_view text) { err += text; };
  options.initializers.push_back([&](const Command&) { initialized = true; });

  // Without options.manual the request is an ordinary unknown word, so the hidden name does not
  // show.
  EXPECT_FALSE(Execute(app.root, {"__manual"}, options));
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.substr(0, err.find('\n')), "Error: unknown command \"__manual\" for \"app\"");

  // The stream callbacks append, so the first run's error text would otherwise fail the check for
  // an empty err.
  out.clear();
  err.clear();
  options.manual = [&] { return app.manual; };
  EXPECT_TRUE(Execute(app.root, {"__manual"}, options));
  EXPECT_EQ(err, "");
  // The flag is not reset between the runs, so this covers both: neither the failed nor the
  // answered request runs an initializer.
  EXPECT_FALSE(initialized);
  // The page lists the built-in `completion` and `help` like the others.
  EXPECT_NE(out.find(".SS \"app completion bash\"\n\\fBapp completion bash\\fR\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(".SS \"app help\"\n\\fBapp help\\fR [command] [flags]\n"), std::string::npos)
      << out;
  // The path of the hidden command's child contains "secret" too, so one search covers both.
  EXPECT_EQ(out.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::cli
