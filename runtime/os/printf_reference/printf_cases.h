/* Formatter cases shared by the PowerPC C library reference program and the host test.
   Each case: a format and its arguments, written with I (int), U (unsigned), L (long long),
   D (double) and S (string). The includer defines these and CASE(n, ...). */
CASE(1, "plain text")
CASE(2, "%d|%i|%5d|%-5d|%05d|%+d|% d", I(42), I(-7), I(3), I(3), I(-3), I(9), I(9))
CASE(3, "%u %x %X %o %#x %#o", U(4000000000u), U(0xBEEF), U(0xBEEF), U(8), U(255), U(8))
CASE(4, "%lld and %llx", L(-1234567890123LL), L(0x123456789ABCLL))
CASE(5, "%d then %lld", I(1), L(0x100000002LL))
CASE(6, "%5.2f|%e|%g|%G|%.0f|%-8.3f|", D(3.14159), D(1.5e-10), D(0.0001), D(1e20), D(2.5), D(-1.25))
CASE(7, "%s|%10s|%-6s|%.2s|", S("abc"), S("right"), S("left"), S("trunc"))
CASE(8, "%c%c%c", I('o'), I('k'), I(0x121))
CASE(9, "%*d|%-*d|%.*f", I(6), I(12), I(4), I(5), I(3), D(2.0))
CASE(10, "100%% sure %d%%", I(7))
CASE(11, "%hd %hhd", I(0x18001), I(0x7F))
CASE(12, "%ld %lu %lx", I(-5), U(7), U(0xABCDEF))
CASE(13, "%d %d %d %d %d %d %d %d %d", I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9))
CASE(14, "%f %f %f %f %f %f %f %f %f %f", D(1), D(2), D(3), D(4), D(5), D(6), D(7), D(8), D(9), D(10))
CASE(15, "%d %d %d %d %d %d %lld %d", I(1), I(2), I(3), I(4), I(5), I(6), L(77777777777LL), I(8))
CASE(16, "%a %A", D(1.0), D(-0.5))
