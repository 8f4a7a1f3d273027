// The text and URL helpers at their edges: absent and empty delimiters,
// token walks, line terminators, address literals and URL splitting.
#include "util/textutil.h"

#include <gtest/gtest.h>

#include "util/streams.h"

namespace {

TEST(TextSplit, AbsentDelimiterGivesTheWholeTextBothWays) {
  EXPECT_EQ(TextBefore("abc", ":"), "abc");
  EXPECT_EQ(TextAfter("abc", ":"), "abc");
  EXPECT_EQ(TextBefore("abc", ""), "abc");
  EXPECT_EQ(TextAfter("abc", ""), "abc");
  EXPECT_EQ(TextBefore("", ":"), "");
  EXPECT_EQ(TextAfter("", ":"), "");
}

TEST(TextSplit, SplitsAtTheFirstOccurrence) {
  EXPECT_EQ(TextBefore("a:b:c", ":"), "a");
  EXPECT_EQ(TextAfter("a:b:c", ":"), "b:c");
  EXPECT_EQ(TextBefore("key: value", ": "), "key");
  EXPECT_EQ(TextAfter("key: value", ": "), "value");
  EXPECT_EQ(TextAfter("abc:", ":"), "");
  EXPECT_EQ(TextBefore(":abc", ":"), "");
  // Zero bytes are ordinary bytes.
  const std::string withZero("a\0b", 3);
  EXPECT_EQ(TextBefore(withZero, std::string(1, '\0')), "a");
  EXPECT_EQ(TextAfter(withZero, std::string(1, '\0')), "b");
}

TEST(TextTokens, CutTokenTrimsTokenAndRemainder) {
  std::string list = " a , b ";
  EXPECT_EQ(CutToken(list, ","), "a");
  EXPECT_EQ(list, "b");
  EXPECT_EQ(CutToken(list, ","), "b");
  EXPECT_EQ(list, "");
  EXPECT_EQ(CutToken(list, ","), "");
  EXPECT_EQ(list, "");
}

TEST(TextTokens, DoubledDelimiterGivesAnEmptyToken) {
  std::string list = "a,,b";
  EXPECT_EQ(CutToken(list, ","), "a");
  EXPECT_EQ(CutToken(list, ","), "");
  EXPECT_EQ(CutToken(list, ","), "b");
  EXPECT_EQ(list, "");
}

TEST(TextTokens, CutTokenRawKeepsSpacesAndEmptiesOnTheLastField) {
  std::string list = " a , b ";
  EXPECT_EQ(CutTokenRaw(list, ","), " a ");
  EXPECT_EQ(list, " b ");
  EXPECT_EQ(CutTokenRaw(list, ","), " b ");
  EXPECT_EQ(list, "");

  // A trailing delimiter leaves an empty remainder, just like a last field.
  std::string trailing = "a,";
  EXPECT_EQ(CutTokenRaw(trailing, ","), "a");
  EXPECT_EQ(trailing, "");

  std::string multi = "x\r\ny\r\n";
  EXPECT_EQ(CutTokenRaw(multi, "\r\n"), "x");
  EXPECT_EQ(multi, "y\r\n");
}

TEST(TextTrim, OnlyTheSpaceByteIsTrimmed) {
  EXPECT_EQ(TrimLeadingSpaces("  a b  "), "a b  ");
  EXPECT_EQ(TrimTrailingSpaces("  a b  "), "  a b");
  EXPECT_EQ(TrimSpaces("  a b  "), "a b");
  EXPECT_EQ(TrimSpaces("\t a \t"), "\t a \t");
  EXPECT_EQ(TrimSpaces("    "), "");
  EXPECT_EQ(TrimLeadingSpaces(""), "");
  EXPECT_EQ(TrimTrailingSpaces("   "), "");
}

TEST(TextSearch, LastPositionIsOneBasedAndZeroWhenAbsent) {
  EXPECT_EQ(LastPosition("ab", "xabab"), 4u);
  EXPECT_EQ(LastPosition("x", "xabab"), 1u);
  EXPECT_EQ(LastPosition("b", "xabab"), 5u);
  EXPECT_EQ(LastPosition("c", "xabab"), 0u);
  EXPECT_EQ(LastPosition("abcd", "abc"), 0u);
  EXPECT_EQ(LastPosition("a", ""), 0u);
  EXPECT_EQ(LastPosition("aa", "aaa"), 2u);
  EXPECT_EQ(LastPosition("", "abc"), 4u);
}

TEST(TextReplace, OnePassLeftToRightWithoutRescanning) {
  EXPECT_EQ(ReplaceAll("1-2-3", "-", " -"), "1 -2 -3");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("abcabc", "abc", ""), "");
  EXPECT_EQ(ReplaceAll("aXbxc", "x", "y"), "aXbyc");
  EXPECT_EQ(ReplaceAll("abc", "", "y"), "abc");
  EXPECT_EQ(ReplaceAll("", "a", "y"), "");
  EXPECT_EQ(ReplaceAll("abc", "abcd", "y"), "abc");
  EXPECT_EQ(ReplaceAll("a", "a", "aa"), "aa");
}

TEST(TextLines, EarliestTerminatorWinsTwoByteFormsFirst) {
  const auto check = [](const std::string& text, std::size_t position, const std::string& terminator) {
    const TLineEnd end = FindLineEnd(text);
    EXPECT_EQ(end.Position, position) << testing::PrintToString(text);
    EXPECT_EQ(end.Terminator, terminator) << testing::PrintToString(text);
  };
  check("a\r\nb", 2, "\r\n");
  check("a\n\rb", 2, "\n\r");
  check("a\nb\r", 2, "\n");
  check("a\rb\n", 2, "\r");
  check("ab\r", 3, "\r");
  check("\n", 1, "\n");
  check("\n\r\n", 1, "\n\r");
  check("ab\r\n\r\n", 3, "\r\n");
  check("abc", 0, "");
  check("", 0, "");
}

TEST(TextStream, WritesExactlyTheBytesAtThePosition) {
  TMemoryStream stream;
  WriteTextToStream(stream, "hello");
  stream.SetPosition(1);
  WriteTextToStream(stream, std::string("A\0", 2));
  WriteTextToStream(stream, "");
  EXPECT_EQ(stream.Data(), std::string("hA\0lo", 5));
  EXPECT_EQ(stream.Position(), 3);
  stream.SetPosition(5);
  WriteTextToStream(stream, "!");
  EXPECT_EQ(stream.Data(), std::string("hA\0lo!", 6));
}

TEST(Addresses, IPv4ToBytesKeepsTheLowEightBitsAndZeroForNonNumbers) {
  EXPECT_EQ(IPv4ToBytes("192.168.1.255"), std::string("\xC0\xA8\x01\xFF", 4));
  EXPECT_EQ(IPv4ToBytes("127.0.0.1"), std::string("\x7F\x00\x00\x01", 4));
  EXPECT_EQ(IPv4ToBytes(" 10 . 1 .2. 3 "), std::string("\x0A\x01\x02\x03", 4));
  EXPECT_EQ(IPv4ToBytes("300.x.-1.7"), std::string("\x2C\x00\xFF\x07", 4));
  EXPECT_EQ(IPv4ToBytes("1.2"), std::string("\x01\x02\x00\x00", 4));
  EXPECT_EQ(IPv4ToBytes(""), std::string(4, '\0'));
  EXPECT_EQ(IPv4ToBytes("99999999999.1.2.3"), std::string("\x00\x01\x02\x03", 4));
}

TEST(Addresses, IPv6LiteralsAndWhatIsNotOne) {
  for (const char* literal : {"::1", "fe80::1%2", "2001:db8::8a2e:370:7334", "1:2:3:4:5:6:7:8",
                              "::ffff:0:1", "0000:0:00:000::1", "fe80::%2"}) {
    EXPECT_TRUE(IsIPv6Literal(literal)) << literal;
  }
  for (const char* other : {"1::", "1:", "::", "", "127.0.0.1", "fileserver", "localhost",
                            "1::2::3", ":::1", "1:2:3:4:5:6:7:8:9", "12345", "fe80::1%eth0",
                            "fe80%1::1", "g::1", "  ", "::1%",
                            // Host names of hexadecimal digits are names, not addresses.
                            "cafe", "db1", "A", "0"}) {
    EXPECT_FALSE(IsIPv6Literal(other)) << other;
  }
}

TEST(Urls, SplitsAFullUrl) {
  const TUrlParts url = SplitUrl("https://host:8443/a/b.cgi?x=1");
  EXPECT_EQ(url.Prot, "https");
  EXPECT_EQ(url.User, "");
  EXPECT_EQ(url.Pass, "");
  EXPECT_EQ(url.Host, "host");
  EXPECT_EQ(url.Port, "8443");
  EXPECT_EQ(url.Path, "/a/b.cgi");
  EXPECT_EQ(url.Para, "x=1");
  EXPECT_EQ(url.Uri, "/a/b.cgi?x=1");

  const TUrlParts withUser = SplitUrl("https://name:sec:ret@host:8443/a/b.cgi?x=1");
  EXPECT_EQ(withUser.User, "name");
  EXPECT_EQ(withUser.Pass, "sec:ret");
  EXPECT_EQ(withUser.Host, "host");
  EXPECT_EQ(withUser.Port, "8443");

  const TUrlParts nameOnly = SplitUrl("ftp://anonymous@files/pub");
  EXPECT_EQ(nameOnly.User, "anonymous");
  EXPECT_EQ(nameOnly.Pass, "");
  EXPECT_EQ(nameOnly.Port, "21");
  EXPECT_EQ(nameOnly.Path, "/pub");
}

TEST(Urls, DefaultsForBareHostsAndEmptyAuthority) {
  const TUrlParts bare = SplitUrl("fileserver");
  EXPECT_EQ(bare.Prot, "http");
  EXPECT_EQ(bare.Host, "fileserver");
  EXPECT_EQ(bare.Port, "80");
  EXPECT_EQ(bare.Path, "/");
  EXPECT_EQ(bare.Uri, "/");
  EXPECT_EQ(bare.Para, "");

  EXPECT_EQ(SplitUrl("http:///index.html").Host, "localhost");
  EXPECT_EQ(SplitUrl("http:///index.html").Path, "/index.html");
  EXPECT_EQ(SplitUrl("").Host, "localhost");
  EXPECT_EQ(SplitUrl("").Uri, "/");

  // The scheme keeps its case but picks the port case-insensitively.
  const TUrlParts upper = SplitUrl("HTTPS://Host/");
  EXPECT_EQ(upper.Prot, "HTTPS");
  EXPECT_EQ(upper.Host, "Host");
  EXPECT_EQ(upper.Port, "443");
  EXPECT_EQ(SplitUrl("gopher://h/").Port, "80");
  EXPECT_EQ(SplitUrl("Ftp://h").Port, "21");
}

TEST(Urls, BracketedAddressesAndPorts) {
  const TUrlParts v6 = SplitUrl("http://[2001:db8::1]:8080/x");
  EXPECT_EQ(v6.Host, "2001:db8::1");
  EXPECT_EQ(v6.Port, "8080");
  EXPECT_EQ(v6.Path, "/x");

  const TUrlParts v6NoPort = SplitUrl("https://[::1]/");
  EXPECT_EQ(v6NoPort.Host, "::1");
  EXPECT_EQ(v6NoPort.Port, "443");

  // An unclosed bracket takes the rest as the address and no port.
  const TUrlParts open = SplitUrl("http://[::1:99/x");
  EXPECT_EQ(open.Host, "::1:99");
  EXPECT_EQ(open.Port, "80");

  EXPECT_EQ(SplitUrl("ftp://server/dir/").Port, "21");
  EXPECT_EQ(SplitUrl("http://h:/x").Port, "");
  EXPECT_EQ(SplitUrl("http://h:ftp/x").Port, "ftp");
}

TEST(Urls, AtSignAfterTheFirstSlashBelongsToThePath) {
  const TUrlParts url = SplitUrl("http://host/mail/a@b.txt?to=c@d");
  EXPECT_EQ(url.User, "");
  EXPECT_EQ(url.Host, "host");
  EXPECT_EQ(url.Path, "/mail/a@b.txt");
  EXPECT_EQ(url.Para, "to=c@d");
}

TEST(Urls, SchemeSeparatorInsideThePathOrQueryIsNoScheme) {
  const TUrlParts url = SplitUrl("fileserver/go?to=http://other/x");
  EXPECT_EQ(url.Prot, "http");
  EXPECT_EQ(url.Host, "fileserver");
  EXPECT_EQ(url.Path, "/go");
  EXPECT_EQ(url.Para, "to=http://other/x");
  const TUrlParts both = SplitUrl("https://h/r?next=http://other/");
  EXPECT_EQ(both.Prot, "https");
  EXPECT_EQ(both.Host, "h");
  EXPECT_EQ(both.Para, "next=http://other/");
}

TEST(Urls, NothingDecodedAndFragmentsKept) {
  const TUrlParts url = SplitUrl("http://h/a%20b?q=1?2#frag");
  EXPECT_EQ(url.Path, "/a%20b");
  EXPECT_EQ(url.Para, "q=1?2#frag");
  EXPECT_EQ(url.Uri, "/a%20b?q=1?2#frag");
  EXPECT_EQ(SplitUrl("http://h/p#f").Path, "/p#f");
  EXPECT_EQ(SplitUrl("h/p/").Path, "/p/");
}

}  // namespace

TEST(Urls, PasswordsAreMaskedForTheLog) {
  EXPECT_EQ(MaskUrlPassword("http://joe:secret@host/a"), "http://joe:***@host/a");
  EXPECT_EQ(MaskUrlPassword("https://name:s@c:r@host:8443/"), "https://name:***@host:8443/");
  EXPECT_EQ(MaskUrlPassword("http://host:80/a:b@c"), "http://host:80/a:b@c");
}
