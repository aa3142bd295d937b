// FIXME: placeholder until URL resolution lands; every request is refused.
#include "http/resolve_url.h"

ResolvedTarget ResolveUrl(std::string, HttpConnection&, WebArea&, bool) { throw 404; }

bool IsScriptFile(const std::string&) { return false; }
