/*
 * Pins the JSON text of an agent's record from both sides: the exact bytes the writer produces,
 * and which texts the readers accept or refuse. Input goes through parse_json_unique_keys, which
 * replaces an object that repeats a key with a binary value, so the readers refuse such an object
 * because it is no longer an object. Writer tests compare whole texts or search for fragments,
 * reader tests compare whole records, and a round trip ties the two together. Most tests are
 * tables whose row name goes into SCOPED_TRACE, so a failure names its row.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/records/agent_info_json.hpp"

namespace qel::test {
namespace {

using namespace std::string_literals;

// Serves as last_started and as both ends of the machine entry in info_with, so the expected texts
// in the writer test repeat this stamp three times.
constexpr const char* kStart = "2026-01-02T03:04:05Z";

// Builds a record for agent tolvo whose last machine and single machine_history entry share one
// name. A nullopt last_project and an empty string are different inputs: the first leaves the key
// out of the JSON, the second writes it as "".
TrackedAgentInfo info_with(std::optional<std::string> last_project, std::vector<ProjectHistoryEntry> projects,
                           std::string machine = "box") {
  // The machine name is needed twice, so it is copied, while the two project arguments are used
  // once and can be moved.
  return {"tolvo", kStart, machine, std::move(last_project), {{machine, kStart, kStart}}, std::move(projects)};
}

// Compares the complete text, so a changed key order, an added space or a dropped empty array
// fails. Both histories are written as [] when empty, whereas last_project_name disappears when it
// has no value.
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
    // The writer returns an optional, and comparing it with a string holds only when it has a
    // value and that value is equal, so a refusal to write fails here too.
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
    // The same text is used as last project, project name and machine name, so one record
    // exercises the escaping in several fields at once.
    const auto text = to_json_text(info_with(row.text, {{row.text, "", "t", "t"}}, row.text));
    ASSERT_TRUE(text);
    const std::string field = R"("last_machine_name":)" + row.written + ",";
    EXPECT_NE(text->find(field), std::string::npos) << *text;
    EXPECT_NE(text->find(R"("last_project_name":)" + row.written + ","), std::string::npos) << *text;
    EXPECT_NE(text->find(R"({"name":)" + row.written + ","), std::string::npos) << *text;
    // A raw line feed from the "short escapes" row would show up here, as would any
    // pretty-printing.
    EXPECT_EQ(text->find('\n'), std::string::npos) << "one line";
  }
}

// Byte 0xff cannot occur in UTF-8, and 0xc3 opens a two-byte sequence that is never completed. One
// sits in the machine name and the other in a nested branch, so a bad text at either depth must
// make the writer give up on the whole record.
TEST(AgentInfoJson, TextThatIsNotUtf8HasNoJsonForm) {
  EXPECT_EQ(to_json_text(info_with(std::nullopt, {}, "bad\xff")), std::nullopt);
  EXPECT_EQ(to_json_text(info_with(std::nullopt, {{"p", "\xc3", "t", "t"}})), std::nullopt);
}

std::optional<ProjectHistoryEntry> entry_from(std::string_view text) {
  auto document = parse_json_unique_keys(text);
  if (!document) {
    // Without this failure a mistyped sample would also yield nullopt, and the rejection test
    // would pass without ever reaching the reader.
    ADD_FAILURE() << "not JSON: " << text;
    return std::nullopt;
  }
  return read_project_history_entry(*document);
}

// Unknown keys are skipped together with their contents. The array under "y" holds an object that
// repeats "z", yet the entry is still accepted, because only that inner object is marked.
// Timestamps are taken as plain text, so "yesterday" and "" pass.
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

// All four keys must be present, spelled in exact case and hold strings. A repeated key spoils the
// entry even when both values agree or the key is one the reader would otherwise ignore, since the
// entry object itself is then replaced by the marker.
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

// The entry type carries just the four known fields, so the input's key order and its "extra"
// member are lost on reading, and the writer sets its own order.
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

// Whole records are compared after writing and parsing, so a field that either side drops or
// alters is caught. The "empty texts everywhere" row has an engaged but empty last project, which
// must not come back as nullopt, and "a last project without history" shows that the name need not
// match any project entry.
TEST(AgentInfoReader, ReadsBackEveryRecordTheWriterWrites) {
  const struct {
    const char* name;
    TrackedAgentInfo info;
  } cases[] = {
      {"no project history", info_with(std::nullopt, {})},
      {"two projects", info_with("alpha", {{"alpha", "", "t1", "t2"}, {"beta", "main", "t3", "t4"}})},
      {"empty texts everywhere", {"", "", "", "", {{"", "", ""}}, {{"", "", "", ""}}}},
      {"no histories at all", {"tolvo", kStart, "box", std::nullopt, {}, {}}},
      {"a last project without history", {"tolvo", kStart, "box", "gone", {}, {}}},
      {"escaped and non-ASCII texts",
       info_with("q\"\\/\b\t\n\f\r\x01\x1f\x7f", {{"a\0b"s, "caf\xc3\xa9", "\xe2\x80\x94", "\xf0\x9f\x90\x8d"}},
                 "host\"\xc3\xbc")},
      {"several machines", {"tolvo", kStart, "a", std::nullopt, {{"a", "t1", "t2"}, {"b", "t3", "t4"}}, {}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto text = to_json_text(row.info);
    ASSERT_TRUE(text);
    EXPECT_EQ(parse_agent_info(*text), row.info) << *text;
  }
}

TEST(AgentInfoReader, AcceptsMembersInAnyOrderAmongOthersAndAnyLayout) {
  const TrackedAgentInfo expected{"tolvo", "s", "box/\xc3\xbc", "p", {{"box", "f", "l"}}, {{"p", "main", "f", "l"}}};
  const struct {
    const char* name;
    const char* json;
  } cases[] = {
      {"members reversed, entries' keys reversed",
       R"({"project_history":[{"last_seen":"l","first_seen":"f","branch":"main","name":"p"}],)"
       R"("machine_history":[{"last_seen":"l","first_seen":"f","name":"box"}],"last_project_name":"p",)"
       R"("last_machine_name":"box\/\u00fc","last_started":"s","agent_id":"tolvo"})"},
      {"unknown members of every kind, at the top and in entries",
       R"({"v":2,"agent_id":"tolvo","x":null,"last_started":"s","last_machine_name":"box/\u00fc","o":{"a":[1]},)"
       R"("last_project_name":"p","machine_history":[{"name":"box","os":"linux","first_seen":"f","last_seen":"l"}],)"
       R"("project_history":[{"name":"p","branch":"main","first_seen":"f","last_seen":"l","n":1.5}],"b":true})"},
      {"indented over several lines",
       "{\n  \"agent_id\": \"tolvo\",\n  \"last_started\": \"s\",\n  \"last_machine_name\": \"box/\xc3\xbc\",\n"
       "  \"last_project_name\": \"p\",\n"
       "  \"machine_history\": [ { \"name\": \"box\", \"first_seen\": \"f\", \"last_seen\": \"l\" } ],\n"
       "  \"project_history\": [\n    {\"name\": \"p\", \"branch\": \"main\", \"first_seen\": \"f\", \"last_seen\": "
       "\"l\"}\n  ]\n}\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_agent_info(row.json), expected);
  }
}

TEST(AgentInfoReader, RejectsTextThatIsNotARecord) {
  // A complete record, with one member replaced by each row.
  const auto record_with = [](const std::string& member, const std::string& replacement) {
    // Replacement affects the first match only, so a fragment must be long enough to hit the
    // intended place. "box" in quotes, for example, first occurs as the value of
    // last_machine_name, not in machine_history.
    std::string text = R"({"agent_id":"tolvo","last_started":"s","last_machine_name":"box","last_project_name":"p",)"
                       R"("machine_history":[{"name":"box","first_seen":"f","last_seen":"l"}],)"
                       R"("project_history":[{"name":"p","branch":"","first_seen":"f","last_seen":"l"}]})";
    const std::size_t start = text.find(member);
    // Catches a fragment that no longer occurs in the base text. The rows are built before the
    // loop starts, so the message carries the fragment itself instead of a row name.
    EXPECT_NE(start, std::string::npos) << member;
    text.replace(start, member.size(), replacement);
    return text;
  };
  // An empty member is found at position 0 and replaced by nothing, which gives the unmodified
  // record. It has to parse, otherwise the rejections below could stem from the base text rather
  // than from the change each row makes.
  ASSERT_TRUE(parse_agent_info(record_with("", "")));
  // For last_project_name, null is not the same as absent: records without the key are read back
  // elsewhere in this suite, but an explicit null is refused. One bad history entry rejects the
  // entire record instead of being skipped.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "agent_id: tolvo"},
      {"empty", ""},
      {"an array", "[" + record_with("", "") + "]"},
      {"not UTF-8", record_with(R"("box")", "\"b\xffx\"")},
      {"agent_id missing", record_with(R"("agent_id":"tolvo",)", "")},
      {"agent_id a number", record_with(R"("agent_id":"tolvo")", R"("agent_id":7)")},
      {"last_started null", record_with(R"("last_started":"s")", R"("last_started":null)")},
      {"last_machine_name missing", record_with(R"("last_machine_name":"box",)", "")},
      {"last_project_name null", record_with(R"("last_project_name":"p")", R"("last_project_name":null)")},
      {"last_project_name an array", record_with(R"("last_project_name":"p")", R"("last_project_name":["p"])")},
      {"machine_history missing",
       record_with(R"("machine_history":[{"name":"box","first_seen":"f","last_seen":"l"}],)", "")},
      {"project_history an object", record_with(R"([{"name":"p","branch":"","first_seen":"f","last_seen":"l"}])",
                                                R"({"name":"p","branch":"","first_seen":"f","last_seen":"l"})")},
      {"a machine entry without last_seen", record_with(R"(,"last_seen":"l"}],"project)", R"(}],"project)")},
      {"a machine entry a string", record_with(R"({"name":"box","first_seen":"f","last_seen":"l"})", R"("box")")},
      {"a project entry without branch", record_with(R"("branch":"",)", "")},
      {"a project entry in the older string form",
       record_with(R"({"name":"p","branch":"","first_seen":"f","last_seen":"l"})", R"("p")")},
      {"a member named twice", record_with(R"("agent_id":"tolvo",)", R"("agent_id":"tolvo","agent_id":"tolvo",)")},
      {"an entry naming a key twice", record_with(R"("branch":"",)", R"("branch":"","branch":"",)")},
      {"keys differ in case", record_with(R"("agent_id")", R"("Agent_id")")},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_agent_info(row.text), std::nullopt) << row.text;
  }
}

// Text that is no JSON at all gives nullopt, unlike a repeated key, which still gives a document.
// Comments count as invalid even after a complete value.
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

// The marker replaces the innermost object that repeats a key and leaves its parents and siblings
// intact. Here list[1] becomes binary, while list[2] stays an object and only its "b" is replaced.
TEST(ParseJsonUniqueKeys, MarksOnlyTheObjectThatRepeatsAKey) {
  const auto document = parse_json_unique_keys(R"({"list":[{"a":1},{"a":1,"a":2},{"b":{"c":1,"c":1}}],"k":"v"})");
  ASSERT_TRUE(document);
  ASSERT_TRUE(document->is_object());
  const auto& list = document->at("list");
  // Stops the test before the indexing below if the array has another length.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], nlohmann::ordered_json({{"a", 1}}));
  EXPECT_TRUE(list[1].is_binary());
  EXPECT_TRUE(list[2].is_object());
  EXPECT_TRUE(list[2].at("b").is_binary());
  EXPECT_EQ(document->at("k"), "v");
  // The ordered document type keeps insertion order; a key-sorted one would put "k" before "list".
  EXPECT_EQ(document->begin().key(), "list") << "members keep file order";

  // With the repetition at the top level the whole document becomes the marker. The call still
  // returns a value, so a caller has to check for an object before it looks up members.
  const auto repeated_at_top = parse_json_unique_keys(R"({"k":1,"k":2})");
  ASSERT_TRUE(repeated_at_top);
  EXPECT_TRUE(repeated_at_top->is_binary());
}

}  // namespace
}  // namespace qel::test
