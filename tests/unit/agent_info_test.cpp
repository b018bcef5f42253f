#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/types/agent_info_json.hpp"

namespace qel::test {
namespace {

using namespace std::string_literals;

constexpr const char* kStart = "2026-01-02T03:04:05Z";

TrackedAgentInfo info_with(std::optional<std::string> last_project, std::vector<ProjectHistoryEntry> projects,
                           std::string machine = "box") {
  return {"tolvo", kStart, machine, std::move(last_project), {{machine, kStart, kStart}}, std::move(projects)};
}

TEST(AgentInfoJson, WritesCompactTextWithKeysInOrder) {
  struct Case {
    const char* name;
    TrackedAgentInfo info;
    std::string expected;
  };
  const Case cases[] = {
      {"no project history: no last_project_name key, empty array", info_with(std::nullopt, {}),
       R"({"agent_id":"tolvo","last_started":"2026-01-02T03:04:05Z","last_machine_name":"box",)"
       R"("machine_history":[{"name":"box","first_seen":"2026-01-02T03:04:05Z","last_seen":"2026-01-02T03:04:05Z"}],)"
       R"("project_history":[]})"},
      {"two projects, the first one named as last project",
       info_with("alpha", {{"alpha", "", "t1", "t2"}, {"beta", "main", "t3", "t4"}}),
       R"({"agent_id":"tolvo","last_started":"2026-01-02T03:04:05Z","last_machine_name":"box",)"
       R"("last_project_name":"alpha",)"
       R"("machine_history":[{"name":"box","first_seen":"2026-01-02T03:04:05Z","last_seen":"2026-01-02T03:04:05Z"}],)"
       R"("project_history":[{"name":"alpha","branch":"","first_seen":"t1","last_seen":"t2"},)"
       R"({"name":"beta","branch":"main","first_seen":"t3","last_seen":"t4"}]})"},
      {"an empty project name is still written", info_with("", {{"", "", "t1", "t1"}}),
       R"({"agent_id":"tolvo","last_started":"2026-01-02T03:04:05Z","last_machine_name":"box",)"
       R"("last_project_name":"",)"
       R"("machine_history":[{"name":"box","first_seen":"2026-01-02T03:04:05Z","last_seen":"2026-01-02T03:04:05Z"}],)"
       R"("project_history":[{"name":"","branch":"","first_seen":"t1","last_seen":"t1"}]})"},
      {"no machine history either",
       {"tolvo", kStart, "box", std::nullopt, {}, {}},
       R"({"agent_id":"tolvo","last_started":"2026-01-02T03:04:05Z","last_machine_name":"box",)"
       R"("machine_history":[],"project_history":[]})"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_json_text(row.info), row.expected);
  }
}

TEST(AgentInfoJson, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"quotation mark and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other control characters in lower-case hex", "\x01\x0b\x1b\x1f"s, R"("\u0001\u000b\u001b\u001f")"},
      {"the null character", "a\0b"s, R"("a\u0000b")"},
      {"solidus, delete and non-ASCII letters unchanged", "a/b\x7f\xc3\xbc\xe2\x80\x94",
       "\"a/b\x7f\xc3\xbc\xe2\x80\x94\""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const auto text = to_json_text(info_with(row.text, {{row.text, "", "t", "t"}}, row.text));
    ASSERT_TRUE(text);
    const std::string field = R"("last_machine_name":)" + row.written + ",";
    EXPECT_NE(text->find(field), std::string::npos) << *text;
    EXPECT_NE(text->find(R"("last_project_name":)" + row.written + ","), std::string::npos) << *text;
    EXPECT_NE(text->find(R"({"name":)" + row.written + ","), std::string::npos) << *text;
    EXPECT_EQ(text->find('\n'), std::string::npos) << "one line";
  }
}

TEST(AgentInfoJson, TextThatIsNotUtf8HasNoJsonForm) {
  EXPECT_EQ(to_json_text(info_with(std::nullopt, {}, "bad\xff")), std::nullopt);
  EXPECT_EQ(to_json_text(info_with(std::nullopt, {{"p", "\xc3", "t", "t"}})), std::nullopt);
}

std::optional<ProjectHistoryEntry> entry_from(std::string_view text) {
  auto document = parse_json_unique_keys(text);
  if (!document) {
    ADD_FAILURE() << "not JSON: " << text;
    return std::nullopt;
  }
  return read_project_history_entry(*document);
}

TEST(ProjectHistoryEntryReader, AcceptsTheFourKeysAsStringsInAnyOrder) {
  struct Case {
    const char* name;
    const char* json;
    ProjectHistoryEntry expected;
  };
  const Case cases[] = {
      {"declaration order",
       R"({"name":"beta","branch":"main","first_seen":"f","last_seen":"l"})",
       {"beta", "main", "f", "l"}},
      {"reversed order",
       R"({"last_seen":"l","first_seen":"f","branch":"main","name":"beta"})",
       {"beta", "main", "f", "l"}},
      {"extra keys of every kind ignored",
       R"({"x":null,"name":"beta","y":[1,{"z":1,"z":2}],"branch":"","o":{"name":3},"first_seen":"f","n":1.5,)"
       R"("last_seen":"l","b":true})",
       {"beta", "", "f", "l"}},
      {"empty texts and untouched timestamps",
       R"({"name":"","branch":"","first_seen":"yesterday","last_seen":""})",
       {"", "", "yesterday", ""}},
      {"escapes decoded",
       R"({"name":"a\"\u00fc\/","branch":"b","first_seen":"f","last_seen":"l"})",
       {"a\"\xc3\xbc/", "b", "f", "l"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(entry_from(row.json), row.expected);
  }
}

TEST(ProjectHistoryEntryReader, RejectsMissingRepeatedOrMistypedKeys) {
  const struct {
    const char* name;
    const char* json;
  } cases[] = {
      {"branch null", R"({"name":"p","branch":null,"first_seen":"f","last_seen":"l"})"},
      {"branch a number", R"({"name":"p","branch":1,"first_seen":"f","last_seen":"l"})"},
      {"name a boolean", R"({"name":true,"branch":"b","first_seen":"f","last_seen":"l"})"},
      {"first_seen an array", R"({"name":"p","branch":"b","first_seen":["f"],"last_seen":"l"})"},
      {"last_seen an object", R"({"name":"p","branch":"b","first_seen":"f","last_seen":{}})"},
      {"first_seen missing", R"({"name":"p","branch":"b","last_seen":"l"})"},
      {"name given twice", R"({"name":"p","branch":"b","first_seen":"f","last_seen":"l","name":"q"})"},
      {"name given twice with the same value",
       R"({"name":"p","name":"p","branch":"b","first_seen":"f","last_seen":"l"})"},
      {"an extra key given twice", R"({"x":1,"name":"p","branch":"b","first_seen":"f","last_seen":"l","x":2})"},
      {"keys differ in case", R"({"Name":"p","branch":"b","first_seen":"f","last_seen":"l"})"},
      {"empty object", "{}"},
      {"a string", R"("p")"},
      {"an array", R"([{"name":"p","branch":"b","first_seen":"f","last_seen":"l"}])"},
      {"null", "null"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(entry_from(row.json), std::nullopt);
  }
}

TEST(ProjectHistoryEntryReader, EntryReadInAnyOrderIsWrittenBackInDeclarationOrder) {
  auto entry = entry_from(R"({"last_seen":"l","extra":1,"first_seen":"f","branch":"main","name":"beta"})");
  ASSERT_TRUE(entry);
  const auto text = to_json_text(info_with(entry->name, {*entry}));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("project_history":[{"name":"beta","branch":"main","first_seen":"f","last_seen":"l"}])"),
            std::string::npos)
      << *text;
  EXPECT_EQ(text->find("extra"), std::string::npos);
}

TEST(ParseJsonUniqueKeys, RejectsTextThatIsNotUtf8Json) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "not json"},
      {"truncated", R"({"a":)"},
      {"invalid UTF-8 in a string", "{\"a\":\"\xff\"}"},
      {"a comment", "{} // note"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_json_unique_keys(row.text), std::nullopt);
  }
}

TEST(ParseJsonUniqueKeys, MarksOnlyTheObjectThatRepeatsAKey) {
  const auto document = parse_json_unique_keys(R"({"list":[{"a":1},{"a":1,"a":2},{"b":{"c":1,"c":1}}],"k":"v"})");
  ASSERT_TRUE(document);
  ASSERT_TRUE(document->is_object());
  const auto& list = document->at("list");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], nlohmann::ordered_json({{"a", 1}}));
  EXPECT_TRUE(list[1].is_binary());
  EXPECT_TRUE(list[2].is_object());
  EXPECT_TRUE(list[2].at("b").is_binary());
  EXPECT_EQ(document->at("k"), "v");
  EXPECT_EQ(document->begin().key(), "list") << "members keep file order";

  const auto repeated_at_top = parse_json_unique_keys(R"({"k":1,"k":2})");
  ASSERT_TRUE(repeated_at_top);
  EXPECT_TRUE(repeated_at_top->is_binary());
}

}  // namespace
}  // namespace qel::test
