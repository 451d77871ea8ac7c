#include "lib/chat_base_url.hpp"

namespace pelmar {

std::string_view chat_base_url() { return PELMAR_CHAT_BASE_URL; }

}  // namespace pelmar
