/*
 * Reads localized texts from the XML files of the resource directory into one static store and
 * looks them up by id and locale. LoadResource or the first look-up fills the store; later calls
 * find it loaded and read no files until ClearResources drops it. One recursive mutex covers
 * loading, clearing and look-up.
 */
#include "server/alarms/ky_ua_resource_manager.h"

#include <pugixml.hpp>

#include "server/base/ky_ua_serverconfig_base.h"
#include "server/platform/os_file.h"
#include "server/platform/ua_helpers.h"

std::unique_ptr<CKyUaResourceManager::Store> CKyUaResourceManager::d;
std::recursive_mutex CKyUaResourceManager::s_lock;

void CKyUaResourceManager::LoadResource() {
  std::lock_guard<std::recursive_mutex> lock(s_lock);
  LoadLocked();
}

// The caller holds s_lock, since the store is created and filled here without further locking.
void CKyUaResourceManager::LoadLocked() {
  if (!d) d = std::make_unique<Store>();
  if (d->loaded) return;
  std::string dir = CKyUaServerconfigBase::GetResourceDirectoryName().toStdString();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::string pattern = dir + "*.xml";
  _WIN32_FIND_DATAA found{};
  OS_USER_FIND_HANDLE search = OsUserFindFirstFile(pattern.c_str(), &found);
  if (search != OS_USER_INVALID_FIND_HANDLE) {
    do {
      pugi::xml_document doc;
      if (!doc.load_file((dir + found.cFileName).c_str())) continue;
      pugi::xml_node first = doc.first_child();
      while (first && first.type() != pugi::node_element) first = first.next_sibling();
      pugi::xml_attribute lang = first.attribute("Lang");
      // In a do-while loop, continue jumps to the condition, so a file without an element or a
      // Lang attribute is passed over and the search goes on.
      if (!lang) continue;
      for (pugi::xpath_node x : first.select_nodes("Text")) {
        pugi::xml_node text = x.node();
        pugi::xml_attribute id = text.attribute("ID");
        pugi::xml_node data = text.first_child();
        while (data && data.type() != pugi::node_pcdata && data.type() != pugi::node_cdata) data = data.next_sibling();
        if (!id || !data) continue;
        d->texts[stringToInt32(id.value())][lang.value()] = data.value();
      }
    } while (OsUserFindNextFile(search, &found));
    OsUserFindClose(search);
  }
  // Set even when no file was found, so an empty directory is not searched again at each look-up.
  d->loaded = true;
}

void CKyUaResourceManager::ClearResources() {
  std::lock_guard<std::recursive_mutex> lock(s_lock);
  d.reset();
}

UaLocalizedText CKyUaResourceManager::GetLocalizedText(long id, const std::string& locale) {
  std::lock_guard<std::recursive_mutex> lock(s_lock);
  LoadLocked();
  if (!d) return UaLocalizedText("en", "Failed to load resources");
  if (d->texts.empty()) return UaLocalizedText("en", "No text available");
  auto entry = d->texts.find(id);
  // Id 0 is the fallback entry for ids that have no text.
  if (entry == d->texts.end()) entry = d->texts.find(0);
  if (entry == d->texts.end()) return UaLocalizedText("en", "No text available");
  const auto& byLang = entry->second;
  const std::string* text = nullptr;
  auto it = byLang.find(locale);
  // For "de" the order is "de", "en", then the first language held; the result is labelled "de" in
  // each case.
  if (it == byLang.end()) it = byLang.find("en");
  if (it != byLang.end())
    text = &it->second;
  else if (locale != "en" && !byLang.empty())
    text = &byLang.begin()->second;
  if (!text) return UaLocalizedText("en", "No text available (internal error)");
  return UaLocalizedText(UaString(locale.c_str()), UaString(text->c_str()));
}
