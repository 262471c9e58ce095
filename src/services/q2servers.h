#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/records.h"
#include "services/result.h"

namespace zarn {

// Path and query of the page, after the compiled-in origin.
inline constexpr const char* server_list_page_path = "/?mod=*&g=zarn&m=*&c=*&ac=*&s=&player=";
inline constexpr const char* browser_user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

std::string server_list_page_url();

Result<std::vector<ServerConfig>> fetch_q2servers();

// The command against another page address (tests, tools).
Result<std::vector<ServerConfig>> fetch_q2servers_from(const std::string& url);

// The rows of a page text in page order, before sorting.
std::vector<ServerConfig> scan_q2servers_rows(std::string_view page);

// Rows, sorted by address with repeated addresses dropped.
std::vector<ServerConfig> scrape_q2servers_page(std::string_view page);

// Text between a cell part's first ">" and the next "<", trimmed; none without them.
std::optional<std::string_view> cell_text(std::string_view part);

// Stable: by ip byte by byte, then port.
void sort_servers_by_address(std::vector<ServerConfig>& rows);

// The six entities, one after another over the whole text.
std::string decode_name_entities(std::string name);

// At most 500 bytes, cut back to a character boundary.
std::string_view page_preview(std::string_view page);

}  // namespace zarn
