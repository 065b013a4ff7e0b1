#pragma once
#include <webkit2/webkit2.h>

namespace moradune::shell {

inline constexpr const char* kDocumentScheme = "moradune";
inline constexpr const char* kDocumentHost = "app";
inline constexpr const char* kDocumentOrigin = "moradune://app";

// Serves the documents carried in the program under moradune://app/, one origin for all
// three documents, marked secure and CORS-enabled.
void register_document_scheme(WebKitWebContext* context);

}  // namespace moradune::shell
