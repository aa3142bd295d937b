#pragma once
// Decimal numbers written straight into a character buffer, as printf's
// "%0*lld" writes them, for the date and log texts that are made for every
// request (printf's format interpreter costs more than the rest of them).

// Writes value with at least width characters, zero-padded after the sign;
// returns the position behind the last character. Needs room for width or
// 20 characters, whichever is more.
inline char* WriteDecimal(char* out, long long value, int width) {
    char digits[20];
    int count = 0;
    // Negated in unsigned arithmetic, so the smallest value works too.
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *out++ = '-';
        --width;
    }
    for (int pad = width - count; pad > 0; --pad) *out++ = '0';
    while (count > 0) *out++ = digits[--count];
    return out;
}
