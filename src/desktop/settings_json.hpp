#pragma once
// The records of App as the page sees them in JSON.
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "desktop/page_records.hpp"

namespace glimsor {

nlohmann::json toJson(const Settings& s);
nlohmann::json toJson(const CompressResult& r);
nlohmann::json toJson(const FileInfo& f);
nlohmann::json toJson(const FolderFiles& f);

// The allowed range of each number setting, by its key: {"threads": {"min": 1, "max": 16}, ...}.
nlohmann::json settingLimitsJson();

// Keys the record lacks are ignored and missing keys (or null) give zero
// values, except "keepModifiedTime", which is then on; null in place of the
// whole record is such a record. A value of the wrong kind is an error.
Result<Settings> settingsFromJson(const nlohmann::json& j);

}  // namespace glimsor
