#pragma once
// The body length a POST announces. Only a plain decimal number within the
// range of int is taken: a sign, other characters or an overflowing value
// would tell a program of a body other than the one it gets.
#include "http/header_list.h"

// True with value set when the headers hold at least one Content-Length and
// every one of them is the same plain decimal number (digits, optionally
// followed by spaces or tabs); false otherwise.
bool ParseContentLength(const HeaderList& headers, int& value);
