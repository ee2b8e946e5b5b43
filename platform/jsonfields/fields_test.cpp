/*
 * Checks record reading and writing through Marshal and Unmarshal on two sample records, Team and
 * the Rule nested in it. The tests compare exact output bytes and exact error texts, so a change
 * in member order, escaping, type names or path wording shows up here. Refused texts fail in the
 * direct reader first, then get their message from parsing or from decoding the tree.
 */
#include "platform/jsonfields/fields.hpp"

#include <gtest/gtest.h>

namespace zelctl::platform::jsonfields::fieldstest {

struct Rule {
  std::string Claim;
  std::string Value;
};
// Declares the free functions that Codec<Rule> calls. They are found through the argument's
// namespace, so the macros must stand in the namespace of Rule. The JSON name is free to differ
// from the member's: Claim is written as "claimName".
ZEL_JSON_RECORD(Rule);
ZEL_JSON_RECORD_FIELDS(Rule, Required("claimName", &Rule::Claim), Required("value", &Rule::Value))

struct Team {
  std::optional<crypto::UUID> Id;
  std::optional<std::string> Name;
  std::optional<std::vector<crypto::UUID>> Members;
  std::optional<std::map<std::string, std::vector<std::string>>> Roles;
  std::optional<Time> Modified;
  std::optional<bool> Enabled;
  // Two integer widths, so that the range check can be seen to follow the member's type:
  // 2147483648 is too large here but would fit Days.
  std::optional<std::int32_t> Code;
  std::optional<std::int64_t> Days;
  std::optional<std::vector<Rule>> Rules;
  // Value is the JSON type of the enclosing namespace here, not the string member of Rule.
  // Elements of mixed kinds can share the list.
  std::optional<std::vector<Value>> Args;
  std::optional<std::vector<std::string>> Owners;  // always written, null when absent
  std::string Role;                                // always written
};
ZEL_JSON_RECORD(Team);
// Optional accepts only std::optional members. Owners is one too, but is listed as Required, which
// makes an absent list appear as null.
ZEL_JSON_RECORD_FIELDS(Team, Optional("id", &Team::Id), Optional("name", &Team::Name),
                       Optional("members", &Team::Members), Optional("productRoles", &Team::Roles),
                       Optional("modificationDate", &Team::Modified), Optional("enabled", &Team::Enabled),
                       Optional("code", &Team::Code), Optional("days", &Team::Days), Optional("rules", &Team::Rules),
                       Optional("args", &Team::Args), Required("owners", &Team::Owners),
                       Required("role", &Team::Role))

namespace {

constexpr char kID[] = "0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b";

// Dereferences without a check, so kID must stay a valid UUID.
crypto::UUID id() { return *crypto::UUID::Parse(kID); }

TEST(Fields, WritesInListOrderLeavingOutAbsentOptionalMembers) {
  // The ten members listed as Optional vanish; the two Required ones remain.
  EXPECT_EQ(Marshal(Team{}), R"({"owners":null,"role":""})");

  // Members are set out of order on purpose for the comparison below: the output follows the field
  // list, not the assignments. Days and Args stay unset and so do not appear.
  Team t;
  t.Role = "RESOURCE_OWNER";
  t.Owners = std::vector<std::string>{};
  t.Name = "a<b";
  t.Id = id();
  t.Members = std::vector<crypto::UUID>{id()};
  // Given with "z" first, yet "a" is written first, because std::map iterates in key order.
  t.Roles = std::map<std::string, std::vector<std::string>>{{"z", {"r1"}}, {"a", {}}};
  // Written back as "09.25+01:00": the trailing zero of the fraction goes, the offset stays.
  t.Modified = *Time::Parse("2024-03-05T14:07:09.250+01:00");
  // False and 0 are present values, so has_value() holds and both are written although the members
  // are Optional.
  t.Enabled = false;
  t.Code = 0;
  t.Rules = std::vector<Rule>{{"email", "x"}};
  EXPECT_EQ(Marshal(t), std::string(R"({"id":")") + kID + R"(","name":"a\u003cb","members":[")" + kID +
                            R"("],"productRoles":{"a":[],"z":["r1"]},"modificationDate":"2024-03-05T14:07:09.25+01:00",)"
                            R"("enabled":false,"code":0,"rules":[{"claimName":"email","value":"x"}],"owners":[],)"
                            R"("role":"RESOURCE_OWNER"})");
}

TEST(Fields, ReadsEveryKindAndWritesItBackTheSame) {
  // Already in the form Marshal produces: listed order, no spaces, canonical UUIDs. Otherwise the
  // comparison at the end could not match byte for byte.
  const std::string text = std::string(R"({"id":")") + kID + R"(","name":"n","members":[")" + kID +
                           R"("],"productRoles":{"a":["x","y"]},"modificationDate":"2024-03-05T14:07:09Z",)"
                           R"("enabled":true,"code":-7,"days":365,"rules":[{"claimName":"c","value":"v"}],)"
                           R"("args":[1,"two",{"three":[3]},null],"owners":["o"],"role":"r"})";
  auto t = Unmarshal<Team>(text);
  // The message operand is evaluated only on failure, so error() is never called on a successful
  // result.
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->Id, id());
  EXPECT_EQ(t->Code, -7);
  EXPECT_EQ(t->Days, 365);
  EXPECT_EQ(Marshal(*t), text);
}

TEST(Fields, AcceptsEveryUUIDFormButWritesTheCanonicalOne) {
  // Upper case, braces, a urn prefix and no hyphens must all give the same identifier.
  for (const char* form : {"0B7C6A1E-2F3D-4E5F-8A9B-0C1D2E3F4A5B", "{0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b}",
                           "urn:uuid:0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b", "0b7c6a1e2f3d4e5f8a9b0c1d2e3f4a5b"}) {
    auto t = Unmarshal<Team>(std::string(R"({"id":")") + form + "\"}");
    ASSERT_TRUE(t) << form << ": " << t.error().Text();
    EXPECT_EQ(t->Id, id()) << form;
  }
}

TEST(Fields, NullAndMissingMembersReadAsAbsent) {
  // Role is a plain string, so null leaves the "" it started with, while the optional members are
  // reset. "other" is not in the list and its whole array is skipped.
  auto t = Unmarshal<Team>(R"({"id":null,"name":null,"members":null,"owners":null,"role":null,"other":[1,2]})");
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_FALSE(t->Id);
  EXPECT_FALSE(t->Name);
  EXPECT_FALSE(t->Members);
  EXPECT_FALSE(t->Owners);
  EXPECT_EQ(t->Role, "");

  auto empty = Unmarshal<Team>("null");
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_FALSE(empty->Name);

  // A list has no absent state of its own, so null becomes an empty vector.
  auto list = Unmarshal<std::vector<Team>>("null");
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_TRUE(list->empty());
}

TEST(Fields, RefusesValuesOfTheWrongKindSayingWhere) {
  // Pairs of input and full error text. The integer cases sit just past a limit or far beyond it:
  // 2147483648 is one more than int32 holds, and 18446744073709551615 is the uint64 maximum. In
  // the rules[1] case the first rule lacks "value" without failing, as missing members are
  // allowed. The last text is cut short, so parsing fails before there is any path to name.
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "json: cannot unmarshal array into a value of type Team"},
      {R"("team")", "json: cannot unmarshal string into a value of type Team"},
      {R"({"name":5})", "json: cannot unmarshal number 5 into Team.name of type string"},
      {R"({"name":{"a":1}})", "json: cannot unmarshal object into Team.name of type string"},
      {R"({"enabled":"true"})", "json: cannot unmarshal string into Team.enabled of type bool"},
      {R"({"code":1.5})", "json: cannot unmarshal number 1.5 into Team.code of type int32"},
      {R"({"code":2147483648})", "json: cannot unmarshal number 2147483648 into Team.code of type int32"},
      {R"({"days":18446744073709551615})",
       "json: cannot unmarshal number 18446744073709551615 into Team.days of type int64"},
      {R"({"days":"365"})", "json: cannot unmarshal string into Team.days of type int64"},
      {R"({"members":"x"})", "json: cannot unmarshal string into Team.members of type []UUID"},
      {R"({"members":[5]})", "json: cannot unmarshal number 5 into Team.members[0] of type UUID"},
      {R"({"members":["0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5b","abc"]})",
       "json: invalid UUID at Team.members[1]: invalid UUID length: 3"},
      {R"({"id":"0b7c6a1e-2f3d-4e5f-8a9b-0c1d2e3f4a5x"})", "json: invalid UUID at Team.id: invalid UUID format"},
      {R"({"productRoles":[]})", "json: cannot unmarshal array into Team.productRoles of type map[string][]string"},
      {R"({"productRoles":{"a b":[true]}})",
       R"(json: cannot unmarshal bool into Team.productRoles["a b"][0] of type string)"},
      {R"({"modificationDate":"yesterday"})",
       R"(json: invalid time at Team.modificationDate: parsing time "yesterday": not an RFC 3339 date and time)"},
      {R"({"rules":[{"claimName":"c"},{"value":7}]})",
       "json: cannot unmarshal number 7 into Team.rules[1].value of type string"},
      {R"({"rules":{"claimName":"c"}})", "json: cannot unmarshal object into Team.rules of type []Rule"},
      {R"({"rules":["c"]})", "json: cannot unmarshal string into Team.rules[0] of type Rule"},
      {R"({"name":"a")", "json: unexpected end of JSON input"},
  };
  for (const auto& [text, want] : cases) {
    auto t = Unmarshal<Team>(text);
    // Must be ASSERT: reading error() from a successful result is undefined. It also ends the test
    // at the first text wrongly accepted, while a differing message below lets the loop go on.
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(t.error().Text(), want) << text;
  }
}

TEST(Fields, ListsOfRecordsNameTheirElements) {
  // The path starts from the list's type name, "[]Team", and adds the index and the key, giving
  // "[]Team[1].name".
  auto list = Unmarshal<std::vector<Team>>(R"([{"name":"a"},{"name":false}])");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Text(), "json: cannot unmarshal bool into []Team[1].name of type string");

  // Fails at the root before any segment is pushed, so the message names only the wanted type.
  auto object = Unmarshal<std::vector<Team>>(R"({"name":"a"})");
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().Text(), "json: cannot unmarshal object into a value of type []Team");
}

}  // namespace
}  // namespace zelctl::platform::jsonfields::fieldstest
