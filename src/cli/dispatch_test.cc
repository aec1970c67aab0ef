/*
 * Runs whole command lines through `Execute` on a small command tree and compares standard output,
 * standard error and the order of callbacks with exact expected text; one table calls `FindTarget`
 * directly. The fixture's initializer, pre-run and run callbacks append to one log, so a missing,
 * extra or misplaced stage shows as a different vector. Output and log pile up over the runs of
 * one fixture, which is why table cases build a new one each. The expected usage blocks are shared
 * constants, so a change in help layout reaches the error tests too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/command.h"
#include "cli/completion.h"
#include "cli/dispatch.h"

namespace tarnwick::cli {
namespace {

// A small program: "app" with `serve` (flags of every kind and default), `db`
// (not runnable) with `migrate` (an exclusive group), and a hidden `secret`.
class App {
 public:
  // The callbacks and output sinks built here capture `this`, so an App has to stay where it was
  // constructed: a copy's callbacks would still write to the original's log and buffers.
  App() {
    // Puts each positional word in angle brackets, so word boundaries and words that look like
    // flags stay visible in the log: `serve a -- -v` gives "run app serve <a> <-v>".
    auto record = [this](const Args& args, const Streams&) {
      std::string entry = "run " + args.command().Path();
      for (const std::string& a : args.positional()) entry += " <" + a + ">";
      log.push_back(entry);
    };
    // Set on the root alone, yet it runs for commands further down: `args.command()` is the
    // command being run, so `db migrate` logs "pre app db migrate".
    root.persistent_pre_run = [this](const Args& args, const Streams&) {
      log.push_back("pre " + args.command().Path());
    };
    // `record` is captured by value because it is a local of the constructor and is gone by the
    // time the command runs.
    serve.run = [this, record](const Args& args, const Streams& streams) {
      port = args.String("port");
      verbose = args.Bool("verbose");
      color = args.Bool("color");
      record(args, streams);
    };
    migrate.run = record;
    secret.run = record;
    secret.hidden = true;
    root.AddCommand(&serve);
    root.AddCommand(&db);
    root.AddCommand(&secret);
    db.AddCommand(&migrate);
    // Attached after the app's own commands, which puts `completion` behind `serve` and `db` in
    // the attachment order that the suggestions for an empty word follow.
    AddBuiltinCommands(root);
    serve.StringFlag("port", 'p', "port to listen on", "8080");
    serve.BoolFlag("verbose", 'v', "log more");
    // The 0 means no one-letter form. With a default of true, the tests can tell a flag that was
    // switched off from one that never appeared.
    serve.BoolFlag("color", 0, "colour output", true);
    migrate.BoolFlag("up", 'u', "migrate up");
    migrate.BoolFlag("down", 'd', "migrate down");
    migrate.BoolFlag("redo", 0, "migrate down and up again");
    migrate.StringFlag("steps", 'n', "how many steps");
    // The group is quoted in error messages in this order, "[up down redo]", while the flags that
    // were set are listed by name, as in "[down up]".
    migrate.MarkFlagsMutuallyExclusive({"up", "down", "redo"});
    options.streams.out = [this](std::string_view text) { out += text; };
    options.streams.err = [this](std::string_view text) { err += text; };
    // Initializers receive the command about to run; the log text differs by `reserves_stdout` so
    // that the tests can see which commands claim standard output.
    options.initializers.push_back([this](const Command& target) {
      log.push_back(target.reserves_stdout ? "init, standard output reserved" : "init");
    });
  }

  Result<void> Run(const std::vector<std::string>& args) { return Execute(root, args, options); }

  // The long text ends in two line feeds, yet kRootHelp has the same single blank line before
  // "Usage:" as commands whose text has none, so trailing line feeds must not add up.
  Command root{"app", "app short", "An app for tests.\n\n"};
  Command serve{"serve [dir]", "Serve files"};
  Command db{"db", "Database tools"};
  Command migrate{"migrate", "Migrate the schema"};
  Command secret{"secret", "Hidden thing"};
  // What the last run of `serve` was given.
  std::string port;
  // Written only by `serve.run`, so after a run that fails early or reaches another command these
  // still hold the earlier values.
  bool verbose = false, color = false;

  ExecuteOptions options;
  std::string out, err;
  std::vector<std::string> log;
};

// The names are in alphabetical order, not in the order of attachment, and the hidden `secret` is
// absent.
const char kRootUsageNoFlags[] = R"(Usage:
  app [command]

Available Commands:
  completion  Generate the autocompletion script for the specified shell
  db          Database tools
  help        Help about any command
  serve       Serve files

Use "app [command] --help" for more information about a command.
)";

const char kRootHelp[] = R"(An app for tests.

Usage:
  app [command]

Available Commands:
  completion  Generate the autocompletion script for the specified shell
  db          Database tools
  help        Help about any command
  serve       Serve files

Flags:
  -h, --help   help for app

Use "app [command] --help" for more information about a command.
)";

// Flags are sorted by long name, and the descriptions line up three spaces after the longest
// entry, here "--port string". A default is shown for `color` and `port` but not for `verbose`,
// whose default is false; a string default is quoted.
const char kServeUsage[] = R"(Usage:
  app serve [dir] [flags]

Flags:
      --color         colour output (default true)
  -h, --help          help for serve
  -p, --port string   port to listen on (default "8080")
  -v, --verbose       log more
)";

const char kMigrateUsage[] = R"(Usage:
  app db migrate [flags]

Flags:
  -d, --down           migrate down
  -h, --help           help for migrate
      --redo           migrate down and up again
  -n, --steps string   how many steps
  -u, --up             migrate up
)";

// In `-h serve` the search for the target does not know `-h`, so it takes `serve` for the flag's
// value and stays at the root; the real parse then sees a help request there. In `-- serve` the
// search ends at "--", and the root, having nothing to run, shows its help.
TEST(HelpTest, RootAloneOrWithHelpFlag) {
  // The first element is spelt out as a vector because the list's element type is deduced from it;
  // bare braces offer no type to deduce.
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"-h"}, {"--help"}, {"-h", "serve"}, {"--", "serve"}}) {
    App app;
    EXPECT_TRUE(app.Run(args));
    EXPECT_EQ(app.out, kRootHelp);
    EXPECT_EQ(app.err, "");
    EXPECT_TRUE(app.log.empty()) << "no initializer, no pre-run";
  }
}

TEST(HelpTest, CommandHelpWithDefaultsAndShortDescription) {
  App app;
  EXPECT_TRUE(app.Run({"serve", "--help"}));
  EXPECT_EQ(app.out, std::string("Serve files\n\n") + kServeUsage);
  EXPECT_TRUE(app.log.empty());
}

// A leftover word is reported as an unknown command at the root, but below it a command without a
// run callback just shows its help, so `db extra words` succeeds.
TEST(HelpTest, NonRunnableCommandShowsHelpWhateverFollows) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"db"}, {"db", "extra", "words"}, {"db", "-h"}}) {
    App app;
    EXPECT_TRUE(app.Run(args));
    EXPECT_EQ(app.out, R"(Database tools

Usage:
  app db [command]

Available Commands:
  migrate     Migrate the schema

Flags:
  -h, --help   help for db

Use "app db [command] --help" for more information about a command.
)");
    EXPECT_TRUE(app.log.empty());
  }
}

// The name column is 11 wide or as wide as the longest name, plus one space. "a-very-long-name"
// has 16 characters, so "migrate" is padded to 17 here, against 12 in the plain `db` help.
TEST(HelpTest, LongNamesWidenTheNameColumn) {
  App app;
  Command wide("a-very-long-name", "Wide");
  wide.run = [](const Args&, const Streams&) {};
  app.db.AddCommand(&wide);
  EXPECT_TRUE(app.Run({"db"}));
  EXPECT_NE(app.out.find("  a-very-long-name Wide\n  migrate          Migrate the schema\n"),
            std::string::npos)
      << app.out;
}

// In a cluster such as `-vp9`, `v` is a bool and takes nothing, then `p` takes the rest, "9"; one
// "=" before the value is dropped. A string flag takes the next word even if it looks like a flag,
// so `-p -v` sets the port to "-v". A bool flag never takes the next word, so in `--verbose false`
// the "false" becomes a positional. A lone "-" is a positional as well.
TEST(DispatchTest, FlagsAnywhereAndDoubleDash) {
  // Flags may stand before their command: for `-p 1 serve x` the root does not know `-p`, so the
  // search skips "1" as its value, finds `serve`, and leaves `-p 1 x` for that command to parse.
  struct Case {
    std::vector<std::string> args;
    std::string want_run;
    std::string port;
    bool verbose, color;
  } cases[] = {
      {{"serve"}, "run app serve", "8080", false, true},
      {{"serve", "a", "-p", "9", "b", "--", "-v", "--x"},
       "run app serve <a> <b> <-v> <--x>",
       "9",
       false,
       true},
      {{"-p", "1", "serve", "x"}, "run app serve <x>", "1", false, true},
      {{"--port=2", "serve", "--verbose"}, "run app serve", "2", true, true},
      {{"serve", "-vp9"}, "run app serve", "9", true, true},
      {{"serve", "-vp=9"}, "run app serve", "9", true, true},
      {{"serve", "-p", "-v"}, "run app serve", "-v", false, true},
      {{"serve", "--verbose", "false"}, "run app serve <false>", "8080", true, true},
      {{"serve", "--verbose=false", "--color=0"}, "run app serve", "8080", false, false},
      {{"serve", "-v=F", "--color=T", "--port="}, "run app serve", "", false, true},
      {{"serve", "-", "--help=false"}, "run app serve <->", "8080", false, true},
  };
  for (const Case& c : cases) {
    App app;
    EXPECT_TRUE(app.Run(c.args)) << app.err;
    EXPECT_EQ(app.err, "");
    EXPECT_EQ(app.log, (std::vector<std::string>{"init", "pre app serve", c.want_run}));
    EXPECT_EQ(app.port, c.port);
    EXPECT_EQ(app.verbose, c.verbose);
    EXPECT_EQ(app.color, c.color);
  }
}

// This covers running; that `secret` stays out of listings is checked by kRootHelp and by the
// completion answers, which have no line for it.
TEST(DispatchTest, HiddenCommandsRunButAreNeverListed) {
  App app;
  EXPECT_TRUE(app.Run({"secret"}));
  EXPECT_EQ(app.log, (std::vector<std::string>{"init", "pre app secret", "run app secret"}));
}

// An unknown long flag is named without its value (`--nope=1` gives `--nope`), while a malformed
// one is quoted whole. The bytes \xc3\xa9 are one UTF-8 character, so shorthands have to be read
// by character: reading by byte would put half of it in the message. In `-vx` the `v` is accepted
// first and the message still quotes the whole cluster.
TEST(DispatchTest, ParseErrorsGiveMessageAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    // Null stands for the root's usage, which the loop cuts out of kRootHelp.
    const char* usage;
  } cases[] = {
      {{"serve", "--nope=1"}, "unknown flag: --nope", kServeUsage},
      {{"serve", "-x"}, "unknown shorthand flag: 'x' in -x", kServeUsage},
      {{"serve", "-vx"}, "unknown shorthand flag: 'x' in -vx", kServeUsage},
      {{"serve", "-\xc3\xa9"}, "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9", kServeUsage},
      {{"serve", "--port"}, "flag needs an argument: --port", kServeUsage},
      {{"serve", "-vp"}, "flag needs an argument: 'p' in -vp", kServeUsage},
      {{"serve", "---x"}, "bad flag syntax: ---x", kServeUsage},
      {{"serve", "--=x"}, "bad flag syntax: --=x", kServeUsage},
      {{"serve", "--verbose=maybe"},
       R"(invalid argument "maybe" for "-v, --verbose" flag: strconv.ParseBool: parsing "maybe": invalid syntax)",
       kServeUsage},
      {{"serve", "--color="},
       R"(invalid argument "" for "--color" flag: strconv.ParseBool: parsing "": invalid syntax)",
       kServeUsage},
      {{"serve", "-h=x"},
       R"(invalid argument "x" for "-h, --help" flag: strconv.ParseBool: parsing "x": invalid syntax)",
       kServeUsage},
      {{"db", "migrate", "--steps"}, "flag needs an argument: --steps", kMigrateUsage},
      // "-v" is not a flag of the root, so the search takes "serve" for its value and
      // stops at the root, where "-v" is then unknown.
      {{"-v", "serve"}, "unknown shorthand flag: 'v' in -v", nullptr},
  };
  for (const Case& c : cases) {
    App app;
    Result<void> result = app.Run(c.args);
    // ASSERT rather than EXPECT, because `error()` below is meaningful only for a failed result.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    // 19 is the length of "An app for tests." (17) plus two line feeds, so it has to change
    // together with the root's description.
    std::string usage = c.usage != nullptr ? c.usage : std::string(kRootHelp).substr(19);
    // The usage block already ends in a line feed, so the one added here leaves a blank line at
    // the end.
    EXPECT_EQ(app.err, "Error: " + c.message + "\n" + usage + "\n");
    EXPECT_EQ(app.out, "");
    EXPECT_TRUE(app.log.empty()) << "parse errors come before the initializers";
  }
}

// What counts is that a flag appeared, not its value: `--redo=false -u` breaks the rule although
// redo is off. Both flags of the cluster `-ud` count too.
TEST(DispatchTest, FlagGroupViolationAfterInitializerAndPreRun) {
  struct Case {
    std::vector<std::string> args;
    std::string set;
  } cases[] = {
      {{"db", "migrate", "--up", "--down"}, "[down up]"},
      {{"db", "migrate", "--redo=false", "-u"}, "[redo up]"},
      {{"db", "migrate", "-ud", "--redo"}, "[down redo up]"},
  };
  for (const Case& c : cases) {
    App app;
    EXPECT_FALSE(app.Run(c.args));
    EXPECT_EQ(
        app.err,
        "Error: if any flags in the group [up down redo] are set none of the others can be; " +
            c.set + " were all set\n" + kMigrateUsage + "\n");
    // No "run" entry: the group check comes after the pre-run callback and stops the command
    // before its own callback.
    EXPECT_EQ(app.log, (std::vector<std::string>{"init", "pre app db migrate"}));
  }
  // One flag of the group is fine, also next to `-n`, which is not a member.
  App app;
  EXPECT_TRUE(app.Run({"db", "migrate", "--down", "-n", "3"}));
  EXPECT_EQ(app.log.back(), "run app db migrate");
}

// Uses a single App on purpose: parsed values have to belong to one command line and not to the
// command tree, or the second `serve` would still see port "1".
TEST(DispatchTest, OneTreeServesCommandLinesIndependently) {
  App app;
  // The flags one command line set are not seen by the next,
  EXPECT_TRUE(app.Run({"serve", "-v", "--port", "1", "--color=false", "a"}));
  EXPECT_EQ(app.port, "1");
  EXPECT_TRUE(app.verbose);
  EXPECT_FALSE(app.color);
  EXPECT_TRUE(app.Run({"serve", "b"}));
  EXPECT_EQ(app.port, "8080");
  EXPECT_FALSE(app.verbose);
  EXPECT_TRUE(app.color);
  // nor which of them appeared (each line sets one flag of the group),
  EXPECT_TRUE(app.Run({"db", "migrate", "--up"}));
  // If the earlier `--up` were remembered, this line would fail the group check.
  EXPECT_TRUE(app.Run({"db", "migrate", "--down"}));
  // nor a help request.
  EXPECT_TRUE(app.Run({"serve", "--help"}));
  EXPECT_TRUE(app.Run({"serve"}));
  EXPECT_EQ(app.err, "");
  // Five of the six runs leave three entries each; the help request leaves none.
  EXPECT_EQ(app.log, (std::vector<std::string>{
                         "init", "pre app serve", "run app serve <a>",        //
                         "init", "pre app serve", "run app serve <b>",        //
                         "init", "pre app db migrate", "run app db migrate",  //
                         "init", "pre app db migrate", "run app db migrate",  //
                         "init", "pre app serve", "run app serve",            //
                     }));
}

// A name is suggested if the word is a prefix of it or within two edits, ignoring case. "secre"
// becomes "serve" by changing two letters, and "x" becomes "db" by one change and one insertion.
// "bogus" is too far from each name.
TEST(DispatchTest, UnknownCommandAtTheRootWithSuggestions) {
  struct Case {
    std::string word, suggestions;
  } cases[] = {
      {"bogus", ""},
      {"serv", "\tserve\n"},
      {"SERVE", "\tserve\n"},
      {"d", "\tdb\n"},
      {"secre", "\tserve\n"},  // the hidden `secret` is never suggested
      {"hel", ""},             // nor is `help`
      {"comp", "\tcompletion\n"},
      {"x", "\tdb\n"},                        // within two edits of "db"
      {"", "\tserve\n\tdb\n\tcompletion\n"},  // a prefix of all, in attachment order
  };
  for (const Case& c : cases) {
    App app;
    // The trailing `--whatever` is no known flag either, so this also shows that the unknown
    // command is reported before flags are parsed.
    EXPECT_FALSE(app.Run({c.word, "--whatever"}));
    std::string want = "Error: unknown command \"" + c.word + "\" for \"app\"\n";
    // Suggestions are followed by an extra line feed, which sets them off from the closing hint.
    // Unlike parse errors, this one prints the hint instead of the usage block.
    if (!c.suggestions.empty()) want += "\nDid you mean this?\n" + c.suggestions + "\n";
    want += "Run 'app --help' for usage.\n";
    EXPECT_EQ(app.err, want);
    EXPECT_TRUE(app.log.empty());
  }
}

// Unlike `--help`, the `help` command is itself the target, so the initializer and pre-run
// callback do run, and they see "app help" instead of the topic. Separate fixtures keep the three
// outputs apart.
TEST(HelpCommandTest, ShowsTheNamedCommandOrTheRoot) {
  App app;
  EXPECT_TRUE(app.Run({"help", "db", "migrate"}));
  EXPECT_EQ(app.out, std::string("Migrate the schema\n\n") + kMigrateUsage);
  EXPECT_EQ(app.log, (std::vector<std::string>{"init", "pre app help"}));

  App bare;
  EXPECT_TRUE(bare.Run({"help"}));
  EXPECT_EQ(bare.out, kRootHelp);

  App self;
  EXPECT_TRUE(self.Run({"help", "help"}));
  EXPECT_EQ(self.out, R"(Help provides help for any command in the application.
Simply type app help [path to command] for full details.

Usage:
  app help [command] [flags]

Flags:
  -h, --help   help for help
)");
}

// Words in the message are put in backquotes, except that one containing a backquote gets double
// quotes. The usage that follows has no "Flags:" block, hence the separate constant.
TEST(HelpCommandTest, UnknownTopicGoesToStandardErrorAndSucceeds) {
  App app;
  EXPECT_TRUE(app.Run({"help", "nosuch", "x`y"}));
  EXPECT_EQ(app.out, "");
  EXPECT_EQ(app.err, std::string("Unknown help topic [`nosuch` \"x`y\"]\n") + kRootUsageNoFlags);
}

// The log holds the initializer but no pre-run entry, so surplus words are rejected between those
// two stages.
TEST(CompletionCommandTest, ShellCommandsTakeNoWords) {
  App app;
  EXPECT_FALSE(app.Run({"completion", "bash", "extra"}));
  EXPECT_EQ(app.err, R"(Error: unknown command "extra" for "app completion bash"
Usage:
  app completion bash

Flags:
  -h, --help              help for bash
      --no-descriptions   disable completion descriptions

)");
  EXPECT_EQ(app.log, (std::vector<std::string>{"init, standard output reserved"}));
}

TEST(CompletionCommandTest, WritesTheScriptOfEachShell) {
  struct Case {
    std::string shell, head;
  } cases[] = {
      {"bash", "# bash completion for app "},
      {"zsh", "#compdef app\n"},
      {"fish", "# fish completion for app\n"},
      {"powershell", "# powershell completion for app\n"},
  };
  for (const Case& c : cases) {
    App app;
    EXPECT_TRUE(app.Run({"completion", c.shell}));
    EXPECT_TRUE(app.out.starts_with(c.head)) << app.out;
    // The script alone goes to standard output; the initializers are told so.
    EXPECT_EQ(app.log, (std::vector<std::string>{"init, standard output reserved",
                                                 "pre app completion " + c.shell}));
    // Each of these markers has to be replaced before the script is written; one left over would
    // reach the user's shell.
    for (const char* placeholder : {"@PROG@", "@FN@", "@DESC@"}) {
      EXPECT_EQ(app.out.find(placeholder), std::string::npos) << placeholder;
    }
    App plain;
    EXPECT_TRUE(plain.Run({"completion", c.shell, "--no-descriptions"}));
    EXPECT_NE(plain.out, app.out);
  }
}

// Behaves like `db`: named without a shell, it shows its help and succeeds. The text names the
// root command, "app".
TEST(CompletionCommandTest, CompletionAloneShowsItsHelp) {
  App app;
  EXPECT_TRUE(app.Run({"completion"}));
  EXPECT_EQ(app.out, R"(Generate the autocompletion script for app for the specified shell.
See each sub-command's help for details on how to use the generated script.

Usage:
  app completion [command]

Available Commands:
  bash        Generate the autocompletion script for bash
  fish        Generate the autocompletion script for fish
  powershell  Generate the autocompletion script for powershell
  zsh         Generate the autocompletion script for zsh

Flags:
  -h, --help   help for completion

Use "app completion [command] --help" for more information about a command.
)");
}

// The last word is the one being completed, and an empty one means a new word is starting; no
// words at all is answered like one empty word. The closing line tells whether file names may be
// offered: ":files" for the value of `--port`, also when `-vp` ends in the flag that needs it, and
// for positionals of `serve`. `--verbose` takes no value, so the word after it is such a
// positional. After "--", `--p` is no longer read as a flag.
TEST(CompletionRequestTest, AnswersCandidatesAndDirective) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{""},
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "db\tDatabase tools\nhelp\tHelp about any command\nserve\tServe files\n:nofiles\n"},
      {{"s"}, "serve\tServe files\n:nofiles\n"},
      {{"se"}, "serve\tServe files\n:nofiles\n"},
      {{"zz"}, ":nofiles\n"},
      {{"db", ""}, "migrate\tMigrate the schema\n:nofiles\n"},
      {{"-p", "1", "db", "m"}, "migrate\tMigrate the schema\n:nofiles\n"},
      {{"bogus", ""}, ":nofiles\n"},
      {{"serve", "--p"}, "--port\tport to listen on\n:nofiles\n"},
      {{"serve", "-"},
       "--color\tcolour output\n--help\thelp for serve\n--port\tport to listen on\n"
       "--verbose\tlog more\n-h\thelp for serve\n-p\tport to listen on\n-v\tlog more\n"
       ":nofiles\n"},
      {{"serve", "--port", ""}, ":files\n"},
      {{"serve", "-vp", ""}, ":files\n"},
      {{"serve", "--port=x"}, ":files\n"},
      {{"serve", "--verbose", ""}, ":files\n"},
      {{"serve", "--", "--p"}, ":files\n"},
      {{"serve", "-\xc3\xa9", "--p"}, "--port\tport to listen on\n:nofiles\n"},
      {{"help", "d"}, "db\tDatabase tools\n:nofiles\n"},
      {{"help", "db", ""}, "migrate\tMigrate the schema\n:nofiles\n"},
      {{"completion", "bash", ""}, ":nofiles\n"},
      {{"completion", "bash", "--n"},
       "--no-descriptions\tdisable completion descriptions\n:nofiles\n"},
      {{},
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "db\tDatabase tools\nhelp\tHelp about any command\nserve\tServe files\n:nofiles\n"},
  };
  for (const Case& c : cases) {
    App app;
    // The request word comes first; what follows is the command line typed so far, without the
    // program name.
    std::vector<std::string> args{std::string(kCompletionRequest)};
    args.insert(args.end(), c.words.begin(), c.words.end());
    EXPECT_TRUE(app.Run(args));
    EXPECT_EQ(app.out, c.want) << testing::PrintToString(c.words);
    EXPECT_EQ(app.err, "");
    EXPECT_TRUE(app.log.empty()) << "a request runs no initializer";
  }
}

// An unknown word is reported only if the search ended at the root: `db serve` stops at `db` and
// reports none. In `-h db x` the flag takes `db`, so "x" is the word that names no child. In
// `nosuch db` the first command word already fails, and `db` is not tried. Flags passed over stay
// in `rest` in their original order.
TEST(FindTargetTest, LookAheadRules) {
  struct Case {
    std::vector<std::string> words;
    std::string path;
    std::vector<std::string> rest;
    std::optional<std::string> unknown;
  } cases[] = {
      {{"db", "migrate", "x"}, "app db migrate", {"x"}, {}},
      // "--flag" is no bool flag of the root, so "db" is read as its value.
      {{"--flag", "db", "migrate"}, "app", {"--flag", "db", "migrate"}, "migrate"},
      {{"--flag", "db"}, "app", {"--flag", "db"}, {}},
      {{"--flag", "v", "db", "migrate"}, "app db migrate", {"--flag", "v"}, {}},
      {{"--flag=v", "db"}, "app db", {"--flag=v"}, {}},
      {{"-h", "db", "x"}, "app", {"-h", "db", "x"}, "x"},
      {{"db", "-u", "migrate"}, "app db", {"-u", "migrate"}, {}},  // "-u" is not db's
      {{"db", "migrate", "-u", "x"}, "app db migrate", {"-u", "x"}, {}},
      {{"--", "db"}, "app", {"--", "db"}, {}},
      {{"db", "serve"}, "app db", {"serve"}, {}},
      {{"nosuch", "db"}, "app", {"nosuch", "db"}, "nosuch"},
  };
  for (const Case& c : cases) {
    App app;
    // The target points into the fixture's command tree, so it may be used only while `app` is
    // alive.
    Target found = FindTarget(app.root, c.words);
    EXPECT_EQ(found.target->Path(), c.path) << testing::PrintToString(c.words);
    EXPECT_EQ(found.rest, c.rest) << testing::PrintToString(c.words);
    EXPECT_EQ(found.unknown_word, c.unknown) << testing::PrintToString(c.words);
  }
}

}  // namespace
}  // namespace tarnwick::cli
