/*
 * Checks logging from filter text to written line: directive lists become per-module levels,
 * loggers write records to a sink, and values from outside are escaped and cut to one line. The
 * installed sink, the repeat window and the environment belong to the whole process, so tests that
 * install a sink call reset_for_tests before and after. Captured output is read only after flush.
 */
#include "logging.h"
#include "local_bridge.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <regex>
#include <sstream>
#include <thread>

using namespace velmar::logging;
using spdlog::level::level_enum;

// The longest matching module name decides, whatever the order of the directives: with
// velmar_lib::channel=error,velmar_lib=trace both entries match velmar_lib::channel::x and the
// longer gives error, while velmar_lib::state matches only the shorter and gets trace. A bare
// level serves modules that no entry matches. Letter case, spaces and a trailing comma do not
// matter.
TEST(LogFilter, DirectivesAndLongestModulePrefix) {
  struct Case {
    const char* directive;
    const char* module;
    level_enum expected;
  };
  const Case cases[] = {
      {"info,velmar_lib=debug", "velmar_lib", spdlog::level::debug},
      {"info,velmar_lib=debug", "velmar_lib::local_bridge", spdlog::level::debug},
      {"info,velmar_lib=debug", "velmar_library", spdlog::level::info},  // not "::"-bounded
      {"info,velmar_lib=debug", "shell::gtk", spdlog::level::info},
      {"warn", "velmar_lib::dispatcher", spdlog::level::warn},
      {"velmar_lib=trace,velmar_lib::channel=error", "velmar_lib::channel", spdlog::level::err},
      {"velmar_lib::channel=error,velmar_lib=trace", "velmar_lib::channel::x", spdlog::level::err},
      {"velmar_lib::channel=error,velmar_lib=trace", "velmar_lib::state", spdlog::level::trace},
      {"velmar_lib=debug", "other", spdlog::level::err},  // no bare level: errors only
      {" INFO , velmar_lib = WARN ,", "velmar_lib::x", spdlog::level::warn},
      {"off", "velmar_lib", spdlog::level::off},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.directive) + " / " + c.module);
    auto f = parse_filter(c.directive);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->level_for(c.module), c.expected);
  }
}

// One bad entry rejects the whole list: info,velmar_lib=loud starts with a valid level, yet
// nothing of it is kept. A lone comma also fails, because no directive is left.
TEST(LogFilter, AnyInvalidDirectiveFallsBackToTheDefault) {
  for (const char* bad : {"verbose", "info,velmar_lib=loud", "=debug", "info,,velmar lib=debug", "", ",", "a=b=c"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_filter(bad).has_value());
    setenv(kFilterVariable, bad, 1);
    auto f = filter_from_env();
    EXPECT_EQ(f.level_for("velmar_lib::x"), spdlog::level::debug);
    EXPECT_EQ(f.level_for("shell::gtk"), spdlog::level::info);
  }
  unsetenv(kFilterVariable);
  auto f = filter_from_env();
  EXPECT_EQ(f.level_for("velmar_lib::x"), spdlog::level::debug);
  setenv(kFilterVariable, "warn", 1);
  EXPECT_EQ(filter_from_env().level_for("velmar_lib::x"), spdlog::level::warn);
  unsetenv(kFilterVariable);
}

TEST(LogOutput, RecordLineFormatAndFiltering) {
  reset_for_tests();
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  ASSERT_FALSE(init_with_sink(*parse_filter(kDefaultDirective), sink).has_value());
  // A second installation is refused.
  EXPECT_TRUE(init_with_sink(*parse_filter(kDefaultDirective), sink).has_value());

  get("velmar_lib::local_bridge")->debug("local bridge: listening port={}", 4242);
  get("velmar_lib::local_bridge")->warn("careful");
  get("shell::gtk")->debug("hidden shell debug");
  get("shell::gtk")->error("shell failed");
  get("velmar_lib::x")->trace("hidden trace");
  flush();

  std::string text = out.str();
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  // Five records were sent and three pass: the default gives shell::gtk info, which hides its
  // debug record, and velmar_lib debug, which hides the trace.
  ASSERT_EQ(got.size(), 3u) << text;
  // Levels are padded on the left to five characters, so WARN and INFO follow the Z after two
  // spaces, as the search strings below expect.
  const std::regex shape(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (ERROR| WARN| INFO|DEBUG|TRACE) [a-z_:]+: .*$)");
  for (const auto& l : got) EXPECT_TRUE(std::regex_match(l, shape)) << l;
  EXPECT_NE(got[0].find("Z DEBUG velmar_lib::local_bridge: local bridge: listening port=4242"), std::string::npos);
  EXPECT_NE(got[1].find("Z  WARN velmar_lib::local_bridge: careful"), std::string::npos);
  EXPECT_NE(got[2].find("Z ERROR shell::gtk: shell failed"), std::string::npos);
  // The sink holds a reference to out, so the logger is reset while the stream still exists.
  reset_for_tests();
}

TEST(LogOutput, TimestampsAreUtc) {
  reset_for_tests();
  // India is five and a half hours ahead, so its hour is 5 or 6 further on than UTC's and cannot
  // match by chance. tzset makes the C library take up the new value.
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  std::ostringstream out;
  ASSERT_FALSE(
      init_with_sink(*parse_filter("info"), std::make_shared<spdlog::sinks::ostream_sink_mt>(out)).has_value());
  std::time_t now = std::time(nullptr);
  get("velmar_lib::t")->info("now");
  flush();
  std::tm utc{};
  gmtime_r(&now, &utc);
  char hour[4];
  std::strftime(hour, sizeof hour, "%H", &utc);
  // The hour field is UTC's, not the zone's (+05:30 would differ).
  EXPECT_EQ(out.str().substr(11, 2), hour) << out.str();
  unsetenv("TZ");
  tzset();
  reset_for_tests();
}

// Auto colours even this temporary file, which is no terminal; Never keeps the escape bytes out.
TEST(LogOutput, ColourUnlessDisabled) {
  for (auto color : {Color::Auto, Color::Never}) {
    reset_for_tests();
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_FALSE(init(*parse_filter("info"), color, f).has_value());
    get("velmar_lib::c")->warn("tinted");
    flush();
    std::rewind(f);
    char buf[512] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string line(buf, n);
    EXPECT_NE(line.find("tinted"), std::string::npos);
    EXPECT_EQ(line.find('\x1b') != std::string::npos, color == Color::Auto) << line;
    reset_for_tests();
  }
}

// Invalid input gives one U+FFFD for a rejected byte: ff gives one, c3 without its continuation
// one, and the encoded surrogate ed a0 80 three. The limit of 300 bytes covers the shown text
// alone; the ellipsis and the size come on top.
TEST(OutsideValues, OneBoundedLineOfValidText) {
  const std::string big(1'000'000, 'x');
  struct Case {
    const char* name;
    std::string value, expected;
  } cases[] = {
      {"short text as it is", "hello, wörld", "hello, wörld"},
      {"line breaks cannot forge a record", "a\nb\r\n2026-01-01T00:00:00.000000Z ERROR x: y\tz",
       "a\\nb\\r\\n2026-01-01T00:00:00.000000Z ERROR x: y\\tz"},
      {"terminal escapes, C0 and C1", "\x1b[31mred\x07\xc2\x9b", "\\x1B[31mred\\x07\\x9B"},
      {"invalid bytes become U+FFFD", "a\xff\xc3(b\xed\xa0\x80",
       "a\xEF\xBF\xBD\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a long value is cut with its size", big, std::string(300, 'x').append("\xE2\x80\xA6 (1000000 bytes)")},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outside(c.value), c.expected);
  }
}

TEST(OutsideValues, CutsKeepValidUtf8AtEveryLimit) {
  // One, two, three and four byte characters, and an escape, at every position of the cut.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n\xE4\xB8\xAD\xF0\x90\x8D\x88z";
  // The text has 19 bytes and shows as 20, since the line feed becomes a backslash and an n; going
  // on to 23 passes the point where nothing is cut. A limit of 2 can show no more than the a,
  // because the next character needs two bytes.
  for (std::size_t limit = 0; limit <= text.size() + 4; ++limit) {
    SCOPED_TRACE(limit);
    const std::string cut = outside(text, limit);
    EXPECT_EQ(velmar::decode_utf8_lossy(cut), cut);
    const auto shown = cut.substr(0, cut.find("\xE2\x80\xA6 ("));
    EXPECT_LE(shown.size(), limit);
    // Whatever is shown is the value's own beginning.
    EXPECT_EQ(outside(text, 1000).compare(0, shown.size(), shown), 0);
    EXPECT_EQ(cut.find("\xE2\x80\xA6 (") != std::string::npos, shown != outside(text, 1000));
  }
}

TEST(RepeatedRecords, AreCountedNotRepeated) {
  reset_for_tests();
  set_repeat_window(std::chrono::milliseconds(200));
  std::ostringstream out;
  ASSERT_FALSE(
      init_with_sink(*parse_filter("debug"), std::make_shared<spdlog::sinks::ostream_sink_mt>(out)).has_value());
  auto logger = get("velmar_lib::repeats");
  for (int i = 0; i < 100; ++i) {
    // The key is the fixed text, not the formatted one, so differing numbers still count as one
    // kind. Of the 100 and 10 calls only the first of each kind is written, which gives the two
    // lines counted below.
    log_repeating(*logger, spdlog::level::warn, "bad beacon", "bad beacon {}", i);
    if (i % 10 == 0) log_repeating(*logger, spdlog::level::warn, "other kind", "other {}", i);
  }
  // A level that is off neither writes nor counts.
  log_repeating(*logger, spdlog::level::trace, "bad beacon", "hidden");
  flush();
  std::string first = out.str();
  EXPECT_NE(first.find("bad beacon 0\n"), std::string::npos) << first;
  EXPECT_NE(first.find("other 0\n"), std::string::npos) << first;
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 2) << first;

  // Outlasts the 200 ms window, so the next record is written with its count; number 101 falls
  // into the new window and is held back.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  log_repeating(*logger, spdlog::level::warn, "bad beacon", "bad beacon {}", 100);
  log_repeating(*logger, spdlog::level::warn, "bad beacon", "bad beacon {}", 101);
  flush();
  std::string text = out.str().substr(first.size());
  // The one record written stands for itself and the 99 held back before it.
  EXPECT_NE(text.find("bad beacon 100 (repeated 100 times)\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  reset_for_tests();
  set_repeat_window(std::chrono::seconds(10));
}
