// Byte-string and URL helpers shared by the protocol clients, the socket
// layer, the listing parser and the jobs: splitting at delimiters, cutting
// tokens, trimming spaces, searching, replacing, finding line ends, and
// splitting a URL into its parts.
//
// Texts are byte strings (they may hold zero bytes); comparisons are
// byte-exact and case-sensitive. "Space" is the byte 0x20 only. Positions
// handed out by these functions are 1-based, with 0 meaning "not found", so
// a caller turns a position P into an index with P - 1. None of them fails:
// absent delimiters and empty or malformed input give the fallbacks stated
// per function.
#pragma once

#include <cstddef>
#include <string>

class TStream;

// The text before the first occurrence of Delimiter; the whole text when
// Delimiter does not occur or is empty.
std::string TextBefore(const std::string& Text, const std::string& Delimiter);

// The text after the end of the first occurrence of Delimiter (empty when
// the text ends with it); the whole text when Delimiter does not occur or is
// empty. A caller that must tell "absent" from "found" tests for the
// delimiter first.
std::string TextAfter(const std::string& Text, const std::string& Delimiter);

// Cuts the first field off Text and returns it: the text before the first
// Delimiter, Text keeping what follows it. When Delimiter is absent the whole
// text is the token and Text is left empty, which ends a caller's loop over a
// delimited list.
std::string CutTokenRaw(std::string& Text, const std::string& Delimiter);

// As CutTokenRaw, with spaces trimmed off both the token and the remainder
// left in Text. Two delimiters in a row give an empty token.
std::string CutToken(std::string& Text, const std::string& Delimiter);

// Text without leading spaces (0x20 only).
std::string TrimLeadingSpaces(const std::string& Text);

// Text without trailing spaces (0x20 only).
std::string TrimTrailingSpaces(const std::string& Text);

// Text without leading and trailing spaces (0x20 only).
std::string TrimSpaces(const std::string& Text);

// Text without leading and trailing blanks and control characters (every
// byte up to 0x20), as protocol replies and header values are read.
std::string TrimControls(const std::string& Text);

// 1-based position of the last occurrence of Sub in Text, 0 when it does not
// occur. An empty Sub is found just past the end (length(Text) + 1).
std::size_t LastPosition(const std::string& Sub, const std::string& Text);

// Text with every occurrence of Search replaced by Replacement, matched left
// to right without overlap; the replacement is never searched again. An
// empty Text or Search gives Text unchanged.
std::string ReplaceAll(const std::string& Text, const std::string& Search,
                       const std::string& Replacement);

// Where a line ends in a text: the 1-based position of the terminator and
// the terminator itself (CR LF, LF CR, CR or LF); Position 0 and an empty
// Terminator when the text holds neither CR nor LF.
struct TLineEnd {
  std::size_t Position = 0;
  std::string Terminator;
};

// The earliest line terminator in Text. Of terminators starting at the same
// position the two-byte ones win, CR LF before LF CR.
TLineEnd FindLineEnd(const std::string& Text);

// Writes exactly the bytes of Text at the stream's position, advancing it;
// writes nothing for an empty text.
void WriteTextToStream(TStream& Stream, const std::string& Text);

// The four bytes of a dotted IPv4 address, in order: each field read as a
// decimal number (0 when it is not one), low 8 bits kept. No validation;
// callers check the text first.
std::string IPv4ToBytes(const std::string& Text);

// True when Host is an IPv6 address literal (and so must be written in
// square brackets in a URL or a CONNECT line): up to eight hexadecimal
// fields of 0..FFFF separated by ":", at least one ":", at most one "::",
// an optional numeric zone after "%" in the last field, and a non-empty
// last field. Host names never qualify, not even hexadecimal ones ("cafe").
bool IsIPv6Literal(const std::string& Host);

// The parts of a URL, as SplitUrl finds them. Nothing is percent-decoded and
// a "#" fragment stays in Path, Para and Uri.
struct TUrlParts {
  std::string Prot = "http";  // scheme, case kept
  std::string User;
  std::string Pass;
  std::string Host;           // without the brackets of an IPv6 literal
  std::string Port = "80";    // text, not validated as a number
  std::string Path;           // "/" + the path up to the first "?"
  std::string Para;           // what follows the first "?"
  std::string Uri;            // "/" + path and query: the request URI
};

// Splits Url as "prot://user:pass@host:port/path?para". Without a scheme
// (or when the first "://" stands after a "/", "?" or "#") it is "http"; the port defaults to 443 for https, 21 for ftp, 80 otherwise;
// an "@" after the first "/" belongs to the path; an empty host becomes
// "localhost". Never fails.
TUrlParts SplitUrl(const std::string& Url);

// Url as it may be logged: the password of "prot://user:pass@host/..." is
// written as "***". Everything from the first ":" of the user information
// up to its last "@" counts as the password, so that a password holding an
// unencoded "@" does not show either. Other URLs come back unchanged.
std::string MaskUrlPassword(const std::string& Url);
