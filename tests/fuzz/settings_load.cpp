// The sync settings load from any settings file text. A text that gives a
// record other than the default holds a JSON object with a "sync" object;
// the record survives a save over the same text and a load of the result,
// and saving it again changes nothing.
#include "common/home/sync_settings_json.hpp"
#include "common/records/json_text.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qel;
  using namespace qel::fuzz;
  const std::string_view text = as_text(data, size);
  const SyncSettings settings = sync_settings_from_text(text);
  if (settings != SyncSettings{}) {
    const auto document = parse_bounded_json(text);
    require(document && document->is_object() && document->contains("sync") && document->at("sync").is_object(),
            "a record comes from a JSON object with a \"sync\" object");
  }
  const SettingsText saved = settings_text_with(text, settings);
  require(sync_settings_from_text(saved.text) == settings, "the record loads back after a save");
  require(settings_text_with(saved.text, settings).text == saved.text, "a second save of the record changes nothing");
  return 0;
}
