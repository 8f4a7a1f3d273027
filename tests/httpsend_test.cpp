// The HTTP engine against a scripted peer: the exact request bytes in each
// configuration, how the response is read, and how the connection is kept,
// reopened or retried; then the hostile answers a real server will not give.
#include <gtest/gtest.h>

#include "protocols/httpsend.h"
#include "support/httpsend_scriptserver.h"

using namespace testsupport;

namespace {

const std::string Agent = "User-Agent: Mozilla/4.0 (compatible; tarvo HTTP engine)";

std::string Response(const std::string& Body, const std::string& Extra = "", const std::string& Status = "200 OK") {
  return "HTTP/1.1 " + Status + "\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n" + Extra + "\r\n" + Body;
}

std::string HostLine(const HttpScriptServer& Server) { return "Host: 127.0.0.1:" + std::to_string(Server.Port()); }

std::string Block(const std::vector<std::string>& Lines) {
  std::string Text;
  for (const std::string& Line : Lines) Text += Line + "\r\n";
  return Text + "\r\n";
}

// An engine with a short time-out so the silent cases end quickly.
struct Engine : THTTPSend {
  Engine() { Timeout = 3000; }
};

}  // namespace

// ------------------------------------------------------------ request head

TEST(HttpSendRequestHead, EmptyBodyCarriesLengthZeroAndNoContentType) {
  HttpScriptServer Server({{ReadHead(), Send(Response("ok")), WaitClose()}});
  Engine Http;
  ASSERT_TRUE(Http.SendRequest("get", Server.Url("/a/b?c=d")));
  Server.Finish();
  EXPECT_EQ(Server.Received(0), Block({"GET /a/b?c=d HTTP/1.0", HostLine(Server), Agent, "Content-Length: 0"}));
  EXPECT_EQ(Http.ResultCode, 200);
  EXPECT_EQ(Http.Document.Data(), "ok");
}

TEST(HttpSendRequestHead, CallerLinesFollowTheGeneratedOnes) {
  HttpScriptServer Server({{ReadHead(), Send(Response("ok")), WaitClose()}});
  Engine Http;
  Http.Headers.push_back("Pragma: no-cache");
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  Server.Finish();
  EXPECT_EQ(Server.Received(0),
            Block({"GET / HTTP/1.0", HostLine(Server), Agent, "Content-Length: 0", "Pragma: no-cache"}));
}

TEST(HttpSendRequestHead, EveryGeneratedLineInWireOrder) {
  HttpScriptServer Server(
      {{ReadHead(), Send("HTTP/1.1 100 Continue\r\n\r\n"), ReadBody(), Send(Response("done")), WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  Http.KeepAlive = false;
  Http.Status100 = true;
  Http.Cookies = {"a=1", "b=2"};
  Http.RangeStart = 100;
  Http.RangeEnd = 199;
  Http.MimeType = "text/plain";
  Http.ProxyHost = "127.0.0.1";
  Http.ProxyPort = std::to_string(Server.Port());
  Http.ProxyUser = "pu";
  Http.ProxyPass = "pp";
  Http.Headers.push_back("X-Mine: 1");
  WriteTextToStream(Http.Document, "xyz");
  ASSERT_TRUE(Http.SendRequest("put", "http://user:secret@files.example/up/x.txt"));
  Http.Sock().CloseSocket();
  Server.Finish();
  EXPECT_EQ(Server.Received(0), Block({"PUT http://files.example:80/up/x.txt HTTP/1.1", "Host: files.example",
                                       "Proxy-Authorization: Basic cHU6cHA=", "Authorization: Basic dXNlcjpzZWNyZXQ=",
                                       "Connection: close", "Cookie: a=1; b=2", "Range: bytes=100-199", Agent,
                                       "Content-Type: text/plain", "Content-Length: 3", "Expect: 100-continue",
                                       "X-Mine: 1"}) +
                                    "xyz");
  EXPECT_EQ(Http.ResultCode, 200);
  EXPECT_EQ(Http.UploadSize, 3);
  EXPECT_EQ(Http.Document.Data(), "done");
}

TEST(HttpSendRequestHead, PlainProxyWritesPortInRequestLineOnly) {
  HttpScriptServer Server({{ReadHead(), Send(Response("ok")), WaitClose()}, {ReadHead(), Send(Response("ok")), WaitClose()}});
  Engine Http;
  Http.ProxyHost = "127.0.0.1";
  Http.ProxyPort = std::to_string(Server.Port());
  Http.UserName = "job";
  Http.Password = "pw";
  ASSERT_TRUE(Http.SendRequest("GET", "http://h"));
  Http.ResetRequest();
  ASSERT_TRUE(Http.SendRequest("OPTIONS", "http://[::1]:8080/*"));
  Server.Finish();
  EXPECT_EQ(Server.Received(0), Block({"GET http://h:80/ HTTP/1.0", "Host: h", "Authorization: Basic am9iOnB3", Agent,
                                       "Content-Length: 0"}));
  // With the absolute form the URI is never exactly "/*".
  EXPECT_EQ(Server.Received(1).substr(0, Server.Received(1).find("\r\n\r\n")),
            "OPTIONS http://[::1]:8080/* HTTP/1.0\r\nHost: [::1]:8080\r\nAuthorization: Basic am9iOnB3\r\n" + Agent +
                "\r\nContent-Length: 0");
  EXPECT_EQ(Http.TargetHost, "127.0.0.1");
  EXPECT_EQ(Http.TargetPort, std::to_string(Server.Port()));
}

TEST(HttpSendRequestHead, AsteriskFormAndProtocolZeroNine) {
  HttpScriptServer Server({{ReadHead(), Send(Response("")), WaitClose()}});
  Engine Http;
  ASSERT_TRUE(Http.SendRequest("OPTIONS", Server.Url("/*")));
  Http.ResetRequest();
  Http.Protocol = "0.9";
  HttpScriptServer Old({{Quiet(300), Send("plain text\r\nof old\r\n"), CloseNow()}});
  ASSERT_TRUE(Http.SendRequest("GET", Old.Url("/doc")));
  Server.Finish();
  Old.Finish();
  EXPECT_EQ(Server.Received(0).substr(0, 24), "OPTIONS * HTTP/1.0\r\nHost");
  EXPECT_EQ(Old.Received(0), "GET /doc\r\n");
  EXPECT_EQ(Http.ResultCode, 0);
  EXPECT_TRUE(Http.Headers.empty());
  EXPECT_EQ(Http.Document.Data(), "plain text\r\nof old\r\n");
}

TEST(HttpSendRequestHead, RangeForms) {
  HttpScriptServer Server({{ReadHead(), Send(Response("a")), ReadHead(), Send(Response("b")), ReadHead(),
                            Send(Response("c")), WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  Http.RangeStart = 100;
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  Http.RangeStart = 100;
  Http.RangeEnd = 199;
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  Http.RangeStart = 5000000000;
  Http.RangeEnd = 5000000099;
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  Http.Sock().CloseSocket();
  Server.Finish();
  const std::string Wire = Server.Received(0);
  EXPECT_NE(Wire.find("\r\nRange: bytes=100-\r\n"), std::string::npos);
  EXPECT_NE(Wire.find("\r\nRange: bytes=100-199\r\n"), std::string::npos);
  EXPECT_NE(Wire.find("\r\nRange: bytes=5000000000-5000000099\r\n"), std::string::npos);
}

TEST(HttpSendRequestHead, SecondRequestStartsFromTheFirstResponseUnlessReset) {
  HttpScriptServer Server({{ReadHead(), Send(Response("body", "X-Server: 1\r\n")), CloseNow()},
                           {ReadHead(), ReadBody(), Send(Response("")), CloseNow()},
                           {ReadHead(), Send(Response("")), CloseNow()}});
  Engine Http;
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  ASSERT_TRUE(Http.SendRequest("POST", Server.Url("/")));
  Http.ResetRequest();
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  Server.Finish();
  // The old response lines and body went out as the second request's.
  const std::string Second = Server.Received(1);
  EXPECT_NE(Second.find("Content-Type: text/html\r\nContent-Length: 4\r\nHTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_EQ(Second.substr(Second.size() - 4), "body");
  EXPECT_EQ(Server.Received(2), Block({"GET / HTTP/1.0", HostLine(Server), Agent, "Content-Length: 0"}));
}

// ---------------------------------------------------------------- cookies

TEST(HttpSendCookies, SentUpdatedAndRemoved) {
  HttpScriptServer Server({{ReadHead(),
                            Send(Response("", "Set-Cookie: SID=abc; Path=/; HttpOnly\r\nset-cookie: lang = fi \r\n")),
                            ReadHead(), Send(Response("", "Set-Cookie: sid=\r\nSet-Cookie: LANG=en\r\n")), ReadHead(),
                            Send(Response("")), WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Cookies, (TStringList{"SID=abc", "lang=fi"}));
  Http.ResetRequest();
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Cookies, (TStringList{"LANG=en"}));
  Http.ResetRequest();
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  Http.Sock().CloseSocket();
  Server.Finish();
  const std::string Wire = Server.Received(0);
  EXPECT_EQ(Wire.find("Cookie:"), Wire.find("Cookie: SID=abc; lang=fi\r\n"));
  EXPECT_NE(Wire.find("Cookie: LANG=en\r\n"), std::string::npos);
}

// ----------------------------------------------------- connection handling

TEST(HttpSendConnection, ProtocolOneZeroClosesAfterEveryResponse) {
  HttpScriptServer Server({{ReadHead(), Send(Response("1")), WaitClose()}, {ReadHead(), Send(Response("2")), WaitClose()}});
  Engine Http;
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  Server.Finish();
  EXPECT_EQ(Server.Accepted(), 2u);
  EXPECT_EQ(Http.Document.Data(), "2");
}

TEST(HttpSendConnection, KeepAliveReusesOneConnection) {
  HttpScriptServer Server({{ReadHead(), Send(Response("1")), ReadHead(), Send(Response("22")), ReadHead(),
                            Send(Response("333")), WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  for (const std::string Expected : {"1", "22", "333"}) {
    Http.ResetRequest();
    ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
    EXPECT_EQ(Http.Document.Data(), Expected);
  }
  Http.Sock().CloseSocket();
  Server.Finish();
  EXPECT_EQ(Server.Accepted(), 1u);
}

TEST(HttpSendConnection, ConnectionCloseOnOneOneIsReopenedWhenFoundClosed) {
  HttpScriptServer Server({{ReadHead(), Send(Response("1")), CloseNow()}, {ReadHead(), Send(Response("2")), CloseNow()}});
  Engine Http;
  Http.Protocol = "1.1";
  Http.KeepAlive = false;
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  Http.ResetRequest();
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  Server.Finish();
  EXPECT_EQ(Server.Accepted(), 2u);
  EXPECT_NE(Server.Received(0).find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_EQ(Http.Document.Data(), "2");
}

TEST(HttpSendConnection, ServerConnectionCloseEndsTheConnection) {
  HttpScriptServer Server({{ReadHead(), Send(Response("1", "Connection: Close\r\n")), WaitClose()},
                           {ReadHead(), Send(Response("2")), WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  Http.Sock().CloseSocket();
  Server.Finish();
  EXPECT_EQ(Server.Accepted(), 2u);
}

TEST(HttpSendConnection, UnaskedBytesOnAKeptConnectionMakeANewOne) {
  // Stray bytes in the same packet as the response (already buffered) and
  // in a later one (still in the system).
  for (const bool Later : {false, true}) {
  HttpScript First = {ReadHead(), Send(Response("1") + (Later ? "" : "stray")), WaitClose()};
  if (Later) First = {ReadHead(), Send(Response("1")), Quiet(200), Send("stray"), WaitClose()};
  HttpScriptServer Server({First, {ReadHead(), Send(Response("2")), WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  if (Later) {
    ASSERT_TRUE(Http.Sock().WaitReadable(5000));
  }
  Http.ResetRequest();
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Document.Data(), "2");
  Http.Sock().CloseSocket();
  Server.Finish();
  EXPECT_EQ(Server.Accepted(), 2u);
  EXPECT_EQ(Server.Received(0).find("GET", 4), std::string::npos);  // the second request went elsewhere
  }
}

TEST(HttpSendConnection, KeptConnectionThatDiedIsRetriedOnce) {
  HttpScriptServer Server({{ReadHead(), Send(Response("1")), ReadHead(), CloseNow()},
                           {ReadHead(), ReadBody(), Send(Response("2")), WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  Http.ResetRequest();
  WriteTextToStream(Http.Document, "payload");
  ASSERT_TRUE(Http.SendRequest("POST", Server.Url("/")));
  EXPECT_EQ(Http.ResultCode, 200);
  EXPECT_EQ(Http.Document.Data(), "2");
  Http.Sock().CloseSocket();
  Server.Finish();
  const std::string First = Server.Received(0);
  const std::string Retried = Server.Received(1);
  const std::size_t Post = First.find("POST");
  ASSERT_NE(Post, std::string::npos);
  EXPECT_EQ(First.substr(Post, First.find("\r\n\r\n", Post) - Post), Retried.substr(0, Retried.find("\r\n\r\n")));
  EXPECT_EQ(Server.Received(1).substr(Server.Received(1).size() - 7), "payload");
}

TEST(HttpSendConnection, RetryHappensOnlyOnce) {
  HttpScriptServer Server({{ReadHead(), Send(Response("1")), ReadHead(), CloseNow()}, {ReadHead(), CloseNow()}});
  Engine Http;
  Http.Protocol = "1.1";
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  Http.ResetRequest();
  EXPECT_FALSE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.ResultCode, 500);
  EXPECT_EQ(Http.Sock().LastErrorCode, 10054);
  EXPECT_EQ(Http.Sock().LastErrorText, TTCPBlockSocket::GetErrorDesc(10054));
  EXPECT_EQ(Server.Accepted(), 2u);
}

TEST(HttpSendConnection, FreshConnectionClosedWithoutAnswerFails) {
  HttpScriptServer Server({{ReadHead(), CloseNow()}});
  Engine Http;
  Http.Protocol = "1.1";
  EXPECT_FALSE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.ResultCode, 500);
  EXPECT_EQ(Http.Sock().LastErrorCode, 10054);
  EXPECT_EQ(Server.Accepted(), 1u);
}

TEST(HttpSendConnection, RefusedAndUnresolvableKeepTheirErrorAfterClose) {
  Engine Http;
  EXPECT_FALSE(Http.SendRequest("GET", "http://127.0.0.1:1/"));
  EXPECT_EQ(Http.ResultCode, 500);
  EXPECT_EQ(Http.ResultString, "");
  EXPECT_EQ(Http.Sock().LastErrorCode, 10061);
  EXPECT_EQ(Http.Sock().LastErrorText, TTCPBlockSocket::GetErrorDesc(10061));
  EXPECT_FALSE(Http.SendRequest("GET", "http://no-such-host.invalid/"));
  EXPECT_EQ(Http.Sock().LastErrorCode, 11001);
  EXPECT_EQ(Http.Sock().LastErrorText, TTCPBlockSocket::GetErrorDesc(11001));
  // Failed requests leave the request as it was built.
  EXPECT_EQ(Http.Headers.front(), "GET / HTTP/1.0");
}

TEST(HttpSendConnection, FailedConnectToAnotherHostForgetsTheKeptOne) {
  HttpScriptServer Server({{ReadHead(), Send(Response("1")), WaitClose()}, {ReadHead(), Send(Response("2")), WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_FALSE(Http.SendRequest("GET", "http://127.0.0.1:1/"));
  Http.ResetRequest();
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Document.Data(), "2");
  Http.Sock().CloseSocket();
  Server.Finish();
}

TEST(HttpSendConnection, OtherSchemeOnTheSamePortIsAnotherConnection) {
  HttpScriptServer Server({{ReadHead(), Send(Response("plain")), WaitClose()}, {Quiet(300), CloseNow()}});
  Engine Http;
  Http.Protocol = "1.1";
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  Http.ResetRequest();
  EXPECT_FALSE(Http.SendRequest("GET", "https://127.0.0.1:" + std::to_string(Server.Port()) + "/"));
  Server.Finish();
  EXPECT_EQ(Server.Accepted(), 2u);
  ASSERT_FALSE(Server.Received(1).empty());
  EXPECT_EQ(Server.Received(1)[0], '\x16');  // a TLS handshake record, not a plain request
}

// ------------------------------------------------------- expect: 100-continue

TEST(HttpSendExpect, BodyFollowsTheContinue) {
  HttpScriptServer Server({{ReadHead(), Quiet(200), Send("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"), ReadBody(),
                            Send(Response("", "", "201 Created")), WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  Http.Status100 = true;
  WriteTextToStream(Http.Document, "0123456789");
  ASSERT_TRUE(Http.SendRequest("PUT", Server.Url("/f")));
  Http.Sock().CloseSocket();
  Server.Finish();
  EXPECT_EQ(Http.ResultCode, 201);
  EXPECT_EQ(Http.Headers, (TStringList{"HTTP/1.1 201 Created", "Content-Length: 0", ""}));
  EXPECT_EQ(Http.UploadSize, 10);
  const std::string Wire = Server.Received(0);
  EXPECT_EQ(Wire.substr(Wire.find("\r\n\r\n") + 4), "0123456789");
}

TEST(HttpSendExpect, FinalAnswerSuppressesTheBodyAndEndsTheConnection) {
  HttpScriptServer Server({{ReadHead(), Send(Response("no", "", "417 Expectation Failed")), WaitClose()},
                           {ReadHead(), Send(Response("fresh")), WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  Http.Status100 = true;
  WriteTextToStream(Http.Document, "0123456789");
  ASSERT_TRUE(Http.SendRequest("PUT", Server.Url("/f")));
  EXPECT_EQ(Http.ResultCode, 417);
  EXPECT_EQ(Http.ResultString, "Expectation Failed");
  EXPECT_EQ(Http.Document.Data(), "no");
  EXPECT_EQ(Http.UploadSize, 0);
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  Http.Sock().CloseSocket();
  Server.Finish();
  // The server never got the body, and the connection it still expected it
  // on was not used again.
  EXPECT_EQ(Server.Received(0).find("0123456789"), std::string::npos);
  EXPECT_EQ(Server.Received(0).find("GET"), std::string::npos);
  EXPECT_EQ(Server.Accepted(), 2u);
}

TEST(HttpSendExpect, KeptConnectionSendsSmallBodyAtOnceAndClosesOnFinalAnswer) {
  const std::string Continue = "HTTP/1.1 100 Continue\r\n\r\n";
  HttpScriptServer Server({{ReadHead(), Send(Continue), ReadBody(), Send(Response("one")), ReadHead(), ReadBody(),
                            Send(Continue + Response("two")), ReadHead(), ReadBody(), Send(Response("no", "", "401 No")),
                            WaitClose()},
                           {ReadHead(), Send(Continue), ReadBody(), Send(Response("fresh")), WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  Http.Status100 = true;
  for (const std::string Expected : {"one", "two", "no", "fresh"}) {
    Http.ResetRequest();
    WriteTextToStream(Http.Document, "0123456789");
    ASSERT_TRUE(Http.SendRequest("PUT", Server.Url("/f")));
    EXPECT_EQ(Http.Document.Data(), Expected);
  }
  Http.Sock().CloseSocket();
  Server.Finish();
  // The server never asked for the third body: its connection was not used again.
  EXPECT_EQ(Server.Accepted(), 2u);
  EXPECT_EQ(Http.UploadSize, 10);
}

TEST(HttpSendExpect, SilenceSuppressesTheBodyAndFails) {
  HttpScriptServer Server({{ReadHead(), Quiet(2500)}});
  THTTPSend Http;
  Http.Timeout = 500;
  Http.Protocol = "1.1";
  Http.Status100 = true;
  WriteTextToStream(Http.Document, "0123456789");
  EXPECT_FALSE(Http.SendRequest("PUT", Server.Url("/f")));
  EXPECT_EQ(Http.ResultCode, 500);
  EXPECT_EQ(Http.Sock().LastErrorCode, 10060);
  Server.Finish();
  EXPECT_EQ(Server.Received(0).find("0123456789"), std::string::npos);
}

// --------------------------------------------------------- response reading

TEST(HttpSendResponse, NoBodyForNoContentNotModifiedAndHead) {
  HttpScriptServer Server({{ReadHead(), Send("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n"), ReadHead(),
                            Send("HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n"), ReadHead(),
                            Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"), ReadHead(), Send(Response("last")),
                            WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.ResultCode, 204);
  EXPECT_EQ(Http.ResultString, "No Content");
  Http.ResetRequest();
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.ResultCode, 304);
  Http.ResetRequest();
  ASSERT_TRUE(Http.SendRequest("head", Server.Url("/")));
  EXPECT_EQ(Http.Document.Size(), 0);
  Http.ResetRequest();
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Document.Data(), "last");
  Http.Sock().CloseSocket();
  Server.Finish();
  EXPECT_EQ(Server.Accepted(), 1u);
}

TEST(HttpSendResponse, StatusLineForms) {
  HttpScriptServer Server({{ReadHead(), Send("HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n"), ReadHead(),
                            Send("http/1.1   200   Very  Good  \r\nContent-Type: text/html; charset=utf-8\r\n"
                                 "Content-Length: 0\r\n\r\n"),
                            ReadHead(), Send("HTTP/1.1\r\n\r\n"), CloseNow()}});
  Engine Http;
  Http.Protocol = "1.1";
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.ResultCode, 404);
  EXPECT_EQ(Http.ResultString, "");
  Http.ResetRequest();
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.ResultCode, 200);
  EXPECT_EQ(Http.ResultString, "Very  Good");
  EXPECT_EQ(Http.MimeType, "text/html; charset=utf-8");
  Http.ResetRequest();
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.ResultCode, 0);
  EXPECT_EQ(Http.MimeType, "text/html");
}

TEST(HttpSendResponse, NoStatusLineBecomesTheDocument) {
  HttpScriptServer Server({{ReadHead(), Send("\r\nhello\r\nworld"), CloseNow()}});
  Engine Http;
  Http.Protocol = "1.1";
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.ResultCode, 0);
  EXPECT_TRUE(Http.Headers.empty());
  EXPECT_EQ(Http.Document.Data(), "hello\r\nworld");
  EXPECT_EQ(Http.Document.Position(), 0);
}

TEST(HttpSendResponse, InterimAnswersBeforeTheFinalOneAreSkipped) {
  HttpScriptServer Server({{ReadHead(),
                            Send("HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n" +
                                 Response("final")),
                            WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.ResultCode, 200);
  EXPECT_EQ(Http.Headers.front(), "HTTP/1.1 200 OK");
  EXPECT_EQ(Http.Document.Data(), "final");
}

TEST(HttpSendResponse, UntilCloseBodyAndInvalidLengthsThatFail) {
  HttpScriptServer Server({{ReadHead(), Send("HTTP/1.0 200 OK\r\n\r\nwhole body"), CloseNow()}});
  Engine Http;
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Document.Data(), "whole body");
  for (const std::string Length : {"many", "-5", "+20", "0x10", "5, 6", "5\r\nContent-Length: 6", ""}) {
    HttpScriptServer Bad({{ReadHead(), Send("HTTP/1.1 200 OK\r\nContent-Length: " + Length + "\r\n\r\nmore"),
                           WaitClose()}});
    Http.Protocol = "1.1";
    EXPECT_FALSE(Http.SendRequest("GET", Bad.Url("/"))) << Length;
    EXPECT_EQ(Http.Sock().LastErrorCode, 10053) << Length;
    Bad.Finish();
  }
}

TEST(HttpSendResponse, UntilCloseBodyEndedBySilenceFails) {
  HttpScriptServer Server({{ReadHead(), Send("HTTP/1.0 200 OK\r\n\r\npart"), Quiet(2000)}});
  THTTPSend Http;
  Http.Timeout = 400;
  EXPECT_FALSE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Sock().LastErrorCode, 10060);
  EXPECT_EQ(Http.Sock().LastErrorText, TTCPBlockSocket::GetErrorDesc(10060));
}

TEST(HttpSendResponse, BodyCutShortFails) {
  HttpScriptServer Server({{ReadHead(), Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x')),
                            CloseNow()}});
  Engine Http;
  Http.Protocol = "1.1";
  EXPECT_FALSE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.ResultCode, 200);
  EXPECT_EQ(Http.DownloadSize, 100);
  EXPECT_EQ(Http.Sock().LastErrorCode, 10054);
  EXPECT_EQ(Http.Sock().LastErrorText, TTCPBlockSocket::GetErrorDesc(10054));
}

TEST(HttpSendResponse, LengthBeyondThirtyTwoBits) {
  HttpScriptServer Server({{ReadHead(), Send("HTTP/1.1 200 OK\r\nContent-Length: 9000000000000000000\r\n\r\nshort"),
                            CloseNow()}});
  Engine Http;
  EXPECT_FALSE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.DownloadSize, 9000000000000000000);
  EXPECT_EQ(Http.Sock().LastErrorCode, 10054);
}

// ------------------------------------------------------------------ chunked

TEST(HttpSendChunked, ExtensionsAndTrailersOnAKeptConnection) {
  HttpScriptServer Server({{ReadHead(),
                            Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n"
                                 "6 ; x\r\n world\r\n0\r\nX-Trailer: t\r\nX-Other: u\r\n\r\n"),
                            ReadHead(), Send(Response("next")), WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Document.Data(), "hello world");
  EXPECT_EQ(Http.DownloadSize, 6);
  Http.ResetRequest();
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Document.Data(), "next");
  Http.Sock().CloseSocket();
  Server.Finish();
  EXPECT_EQ(Server.Accepted(), 1u);
}

TEST(HttpSendChunked, FiveAndZero) {
  HttpScriptServer Server(
      {{ReadHead(), Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n"), WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Document.Data(), "abcde");
  EXPECT_EQ(Http.DownloadSize, 5);
}

TEST(HttpSendChunked, LengthAndChunkedInEitherOrder) {
  const std::string Ninety(90, 'n');
  HttpScriptServer Server({{ReadHead(),
                            Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n5a\r\n" +
                                 Ninety + "\r\n0\r\n\r\n"),
                            ReadHead(),
                            Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 9\r\n\r\n"
                                 "5\r\nhello\r\n0\r\n\r\n"),
                            WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Document.Data(), Ninety);
  Http.ResetRequest();
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Document.Data(), "hello");
}

TEST(HttpSendChunked, BrokenFramingFailsAndEndsTheConnection) {
  for (const std::string Chunks : {"3\r\nabc\r\nzz\r\n", "3\r\nabc\r\n1FFFFFFFFFFFFFFFF\r\n", "3\r\nabc\r\n-1\r\n",
                                   "3\r\nabcX\r\n", "3\r\nabc\r\n\r\n", "3 x\r\nabc\r\n"}) {
    HttpScriptServer Server({{ReadHead(),
                              Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunks + "4\r\nrest\r\n0\r\n\r\n"),
                              WaitClose()},
                             {ReadHead(), Send(Response("fresh")), WaitClose()}});
    Engine Http;
    Http.Protocol = "1.1";
    EXPECT_FALSE(Http.SendRequest("GET", Server.Url("/"))) << Chunks;
    EXPECT_EQ(Http.Sock().LastErrorCode, 10053) << Chunks;
    Http.ResetRequest();
    ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/"))) << Chunks;
    Http.Sock().CloseSocket();
    Server.Finish();
    EXPECT_EQ(Server.Accepted(), 2u) << Chunks;
  }
}

TEST(HttpSendChunked, HugeChunkCutShortFails) {
  HttpScriptServer Server(
      {{ReadHead(), Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7FFFFFFFFFFFFFFF\r\nabc"), CloseNow()}});
  Engine Http;
  Http.Protocol = "1.1";
  EXPECT_FALSE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.DownloadSize, 0x7FFFFFFFFFFFFFFF);
  EXPECT_EQ(Http.Sock().LastErrorCode, 10054);
}

TEST(HttpSendChunked, BodyCutInsideAChunkFails) {
  HttpScriptServer Server(
      {{ReadHead(), Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc"), CloseNow()}});
  Engine Http;
  Http.Protocol = "1.1";
  EXPECT_FALSE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Sock().LastErrorCode, 10054);
}

// ------------------------------------------------------------------ streams

TEST(HttpSendStreams, TargetChosenAfterTheHeadTakesOnlyTheAnnouncedBytesOfAnEndlessBody) {
  HttpScriptServer Server({{ReadHead(), Send(Response("0123456789", "Content-Type: text/x\r\n")),
                            SendRepeat(std::string(65536, 'e'), 100)}});
  HttpScriptServer Other({{ReadHead(), Send(Response("refused")), WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  TMemoryStream Target;
  std::string TypeSeen;
  Http.OnBodyTarget = [&]() -> TStream* {
    TypeSeen = Http.MimeType;
    return Target.Size() == 0 ? &Target : nullptr;
  };
  ASSERT_TRUE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(TypeSeen, "text/x");
  EXPECT_EQ(Target.Data(), "0123456789");
  EXPECT_EQ(Http.Document.Size(), 0);
  EXPECT_EQ(Http.BodyReceived, 10);
  EXPECT_FALSE(Http.SendRequest("GET", Other.Url("/"))) << "a target refused";
  EXPECT_EQ(Http.Sock().LastErrorCode, 10053);
}

TEST(HttpSendStreams, BodyFromAStreamAndOneThatEndsBeforeItsAnnouncedSize) {
  HttpScriptServer Server({{ReadHead(), ReadBody(), Send(Response("ok", "Connection: close\r\n"))},
                           {ReadHead(), WaitClose()}});
  Engine Http;
  Http.Protocol = "1.1";
  const std::string Payload(3 << 20, 'b');
  TMemoryStream Source;
  WriteTextToStream(Source, "xx" + Payload);
  Source.SetPosition(2);
  Http.BodySource = &Source;
  Http.BodySourceSize = static_cast<std::int64_t>(Payload.size());
  ASSERT_TRUE(Http.SendRequest("PUT", Server.Url("/f")));
  EXPECT_EQ(Http.Document.Data(), "ok");
  Source.SetPosition(2);
  Http.BodySourceSize += 100;
  EXPECT_FALSE(Http.SendRequest("PUT", Server.Url("/f")));
  EXPECT_EQ(Http.Sock().LastErrorCode, 10053);
  Server.Finish();
  const std::string First = Server.Received(0);
  EXPECT_EQ(First.substr(First.size() - Payload.size()), Payload);
  const std::string Second = Server.Received(1);
  EXPECT_NE(Second.find("Content-Length: " + std::to_string(Payload.size() + 100)), std::string::npos);
  EXPECT_EQ(Second.size() - (Second.find("\r\n\r\n") + 4), Payload.size()) << "only what the stream held";
}

// ------------------------------------------------------------------ hostile

TEST(HttpSendHostile, TooManyHeaderLines) {
  HttpScriptServer Server({{ReadHead(), Send("HTTP/1.1 200 OK\r\n"), SendRepeat("X-A: b\r\n", 5000), Quiet(1000)}});
  Engine Http;
  EXPECT_FALSE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Sock().LastErrorCode, 10055);
  EXPECT_EQ(Http.Sock().LastErrorText, TTCPBlockSocket::GetErrorDesc(10055));
  EXPECT_LE(Http.Headers.size(), static_cast<std::size_t>(THTTPSend::MaxHeaderLines) + 1);
}

TEST(HttpSendHostile, TooManyHeaderBytes) {
  HttpScriptServer Server(
      {{ReadHead(), Send("HTTP/1.1 200 OK\r\n"), SendRepeat("X-Long: " + std::string(4000, 'v') + "\r\n", 400),
        Quiet(1000)}});
  Engine Http;
  EXPECT_FALSE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Sock().LastErrorCode, 10055);
}

TEST(HttpSendHostile, EndlessHeaderLine) {
  HttpScriptServer Server(
      {{ReadHead(), Send("HTTP/1.1 200 OK\r\nX-Endless: "), SendRepeat(std::string(65536, 'e'), 100)}});
  Engine Http;
  EXPECT_FALSE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.Sock().LastErrorCode, 10055);
}

TEST(HttpSendHostile, EndlessStatusLineAndEndlessBlankLines) {
  HttpScriptServer Long({{ReadHead(), SendRepeat(std::string(65536, 's'), 100)}});
  HttpScriptServer Blank({{ReadHead(), SendRepeat(std::string(1000, '\n'), 100)}});
  Engine Http;
  EXPECT_FALSE(Http.SendRequest("GET", Long.Url("/")));
  EXPECT_EQ(Http.Sock().LastErrorCode, 10055);
  EXPECT_FALSE(Http.SendRequest("GET", Blank.Url("/")));
  EXPECT_EQ(Http.Sock().LastErrorCode, 10055);
}

TEST(HttpSendHostile, EndlessChunkSizeLineAndEndlessEmptyLines) {
  HttpScriptServer Long(
      {{ReadHead(), Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"), SendRepeat(std::string(65536, 'f'), 100)}});
  HttpScriptServer Blank(
      {{ReadHead(), Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"), SendRepeat(std::string(1000, '\n'), 100)}});
  Engine Http;
  EXPECT_FALSE(Http.SendRequest("GET", Long.Url("/")));
  EXPECT_EQ(Http.Sock().LastErrorCode, 10055);
  EXPECT_FALSE(Http.SendRequest("GET", Blank.Url("/")));
  EXPECT_EQ(Http.Sock().LastErrorCode, 10053) << "an empty line is no chunk size";
}

TEST(HttpSendHostile, HeaderCutShortFails) {
  HttpScriptServer Server({{ReadHead(), Send("HTTP/1.1 200 OK\r\nContent-Len"), CloseNow()}});
  Engine Http;
  EXPECT_FALSE(Http.SendRequest("GET", Server.Url("/")));
  EXPECT_EQ(Http.ResultCode, 200);
  EXPECT_EQ(Http.Sock().LastErrorCode, 10054);
}
