// The HTTP GET job end to end: build/tarvo on job files against nginx
// (static files, WebDAV DELETE, https, through tinyproxy) and against a
// scripted server for the exact request bytes and the responses real
// servers will not give on demand.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "support/httpjobspeers.h"
#include "support/httpjobsserver.h"
#include "support/testsupport.h"
#include "support/tlsproxyservers.h"

using namespace testsupport;
namespace hj = testsupport::httpjobs;

namespace {

const std::string Agent = "User-Agent: Mozilla/4.0 (compatible; tarvo copyright(c) MARDEX7)\r\n";

// 2021-03-04 05:06:08 UTC, an even second.
constexpr long long KnownTime = 1614834368;

std::string GetJob(const std::string& Target, const std::string& Extra = "") {
  return "[get]\nMode=HTTPGET\nTarget=" + Target + "\nLocalPath=out\nTimeout=5000\n" + Extra;
}

std::vector<std::string> Framed(const std::vector<std::string>& Middle, int ExitCode) {
  std::vector<std::string> Lines{"===== Section: get Mode: HTTP GET"};
  Lines.insert(Lines.end(), Middle.begin(), Middle.end());
  Lines.push_back("===== HTTP GET END");
  Lines.push_back("ExitCode=" + std::to_string(ExitCode));
  return Lines;
}

void SetMTime(const std::string& Path, long long Seconds) {
  utimbuf Times{static_cast<time_t>(Seconds), static_cast<time_t>(Seconds)};
  ASSERT_EQ(utime(Path.c_str(), &Times), 0);
}

std::vector<std::string> DirectoryNames(const std::string& Dir) {
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::directory_iterator(Dir)) Names.push_back(Entry.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

class HttpGetJobNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(Work / "out");
    WriteFile(Served / "report.txt", "day,amount\n1,100\n");
    SetMTime(Served / "report.txt", KnownTime);
    ASSERT_TRUE(Nginx.Start(Served.Path(), {true, 0}));
  }
  TempDir Served, Work;
  TNginxPeer Nginx;
};

}  // namespace

TEST_F(HttpGetJobNginx, SavesBodyWithLastModifiedTimeAndHeaderFile) {
  const std::string Url = Nginx.Url("/report.txt?day=1");
  const RunResult Run = RunJobFile(Work.Path(), GetJob(Url, "HttpSaveHeader=True\n"), {"TZ=America/New_York"});
  const std::string Saved = Work / "out/127_0_0_1__report_txt.txt";
  EXPECT_EQ(JobLines(Run), Framed({"Target: " + Url, "http GET Result:200 OK", "date changed " + Saved}, 0));
  EXPECT_EQ(Run.ExitCode, 0);
  EXPECT_EQ(ReadFile(Saved), "day,amount\n1,100\n");
  EXPECT_EQ(FileMTime(Saved), KnownTime) << "Last-Modified, through local time, back to the same instant";
  const std::string Header = ReadFile(Saved + "_Header.TXT");
  EXPECT_EQ(Header.rfind("HTTP/1.1 200 OK\r\nServer: nginx", 0), 0u) << Header;
  EXPECT_NE(Header.find("\r\nLast-Modified: Thu, 04 Mar 2021 05:06:08 GMT\r\n"), std::string::npos) << Header;
  EXPECT_NE(Header.find("\r\nContent-Length: 17\r\n"), std::string::npos) << Header;
  EXPECT_EQ(Header.substr(Header.size() - 4), "\r\n\r\n");
  EXPECT_EQ(DirectoryNames(Work / "out"),
            (std::vector<std::string>{"127_0_0_1__report_txt.txt", "127_0_0_1__report_txt.txt_Header.TXT"}));
}

TEST_F(HttpGetJobNginx, ReplacesAnExistingFileAndKeepsItWhenTheServerSays404) {
  const std::string Saved = Work / "out/127_0_0_1__report_txt.txt";
  WriteFile(Saved, "old copy");
  RunResult Run = RunJobFile(Work.Path(), GetJob(Nginx.Url("/report.txt"), "TouchDateMode=False\n"));
  EXPECT_EQ(Run.ExitCode, 0);
  EXPECT_EQ(ReadFile(Saved), "day,amount\n1,100\n");

  WriteFile(Saved, "good copy");
  std::filesystem::remove(Served / "report.txt");
  const std::string Url = Nginx.Url("/report.txt");
  Run = RunJobFile(Work.Path(), GetJob(Url, "HttpSaveHeader=True\n"));
  EXPECT_EQ(JobLines(Run), Framed({"Target: " + Url, "http GET Result:404 Not Found"}, 0));
  EXPECT_EQ(Run.ExitCode, 0);
  EXPECT_EQ(ReadFile(Saved), "good copy");
  // Without a body file the side file is named from the URL alone.
  const std::string Header = ReadFile(Work / "out/127_0_0_1__report_txt_Header.TXT");
  EXPECT_EQ(Header.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << Header;
  EXPECT_EQ(DirectoryNames(Work / "out"),
            (std::vector<std::string>{"127_0_0_1__report_txt.txt", "127_0_0_1__report_txt_Header.TXT"}));
}

TEST_F(HttpGetJobNginx, DeleteModeRemovesTheResourceAndSavesTheDeleteHeader) {
  const std::string Url = Nginx.Url("/report.txt");
  const RunResult Run =
      RunJobFile(Work.Path(), GetJob(Url, "DeleteMode=True\nHttpSaveHeader=True\nTouchDateMode=False\n"));
  const std::string Saved = Work / "out/127_0_0_1__report_txt.txt";
  EXPECT_EQ(JobLines(Run),
            Framed({"Target: " + Url, "http GET Result:200 OK", "http DELETE Result:204 No Content"}, 0));
  EXPECT_EQ(Run.ExitCode, 0);
  EXPECT_EQ(ReadFile(Saved), "day,amount\n1,100\n");
  EXPECT_FALSE(FileExists(Served / "report.txt"));
  const std::string Header = ReadFile(Saved + "_Header.TXT");
  EXPECT_EQ(Header.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u) << Header;
  EXPECT_NE(Nginx.AccessLog().find("GET /report.txt 200\nDELETE /report.txt 204\n"), std::string::npos)
      << Nginx.AccessLog();
}

TEST_F(HttpGetJobNginx, LinksAtEveryNameAreLeftAloneAndLocalFailuresAreLocal) {
  TempDir Outside;
  WriteFile(Outside / "other", "keep");
  WriteFile(Served / "big.txt", std::string(5000, 'b'));
  std::filesystem::permissions(Work.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
  const std::string Url = Nginx.Url("/big.txt"), Saved = Work / "out/127_0_0_1__big_txt.txt";
  const std::vector<std::string> Links = {Saved, Saved + ".tmp", Saved + "_Header.TXT", Saved + "_Header.TXT.tmp"};
  for (const auto& [Wrapper, Error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, ""}, {AsNobody, "Permission denied"}, {WithFileSizeLimit(4), "File too large"}}) {
    std::filesystem::remove_all(Work / "out");
    std::filesystem::create_directory(Work / "out");
    if (Error.empty())
      for (const std::string& At : Links) std::filesystem::create_symlink(Outside / "other", At);
    const RunResult Run = RunJobFile(Work.Path(), GetJob(Url, "HttpSaveHeader=True\nTouchDateMode=False\n"), {}, Wrapper);
    std::vector<std::string> Lines{"Target: " + Url, "http GET Result:200 OK"};
    if (!Error.empty()) Lines.push_back("ERROR: Can not write file " + Saved + ".tmp (" + Error + ")");
    EXPECT_EQ(JobLines(Run), Framed(Lines, Error.empty() ? 0 : 2)) << Error;
    EXPECT_EQ(ReadFile(Outside / "other"), "keep");
    // The links stay, but the final name is replaced; a failure leaves nothing behind.
    EXPECT_EQ(DirectoryNames(Work / "out").size(), Error.empty() ? 4u : 0u);
    EXPECT_EQ(std::filesystem::is_regular_file(std::filesystem::symlink_status(Saved)), Error.empty());
    EXPECT_TRUE(!Error.empty() || ReadFile(Saved) == std::string(5000, 'b'));
  }
}

TEST_F(HttpGetJobNginx, HttpsDirectAndThroughTinyproxy) {
  TTinyproxyPeer Proxy;
  ASSERT_TRUE(Proxy.Start(Nginx.TlsPort()));
  const std::string Proxied = "ProxyHost=127.0.0.1\nProxyPort=" + std::to_string(Proxy.Port()) + "\n";
  const std::string Saved = Work / "out/127_0_0_1__report_txt.txt";
  const std::vector<std::pair<std::string, std::string>> Cases{
      {Nginx.TlsUrl("/report.txt"), ""},
      {Nginx.TlsUrl("/report.txt"), Proxied},  // CONNECT tunnel
      {Nginx.Url("/report.txt"), Proxied},     // plain proxy, absolute URI
  };
  for (const auto& [Url, Extra] : Cases) {
    std::filesystem::remove(Saved);
    const RunResult Run = RunJobFile(Work.Path(), GetJob(Url, "TouchDateMode=False\n" + Extra));
    EXPECT_EQ(JobLines(Run), Framed({"Target: " + Url, "http GET Result:200 OK"}, 0)) << Extra;
    EXPECT_EQ(ReadFile(Saved), "day,amount\n1,100\n") << Url << " " << Extra;
  }
}

// TlsVerify against openssl s_server, whose body runs until its TLS close:
// the certificate checks and the reason each failure is logged with.
TEST(HttpGetJobTls, CertificateChecks) {
  TempDir CertDir, Work;
  tlsproxyservers::TestCertificates C;
  ASSERT_TRUE(C.Make(CertDir.Path()));
  std::filesystem::create_directory(Work / "out");
  WriteFile(Work / "r.txt", "checked\n");
  const std::string Verify = "TlsVerify=true\nTlsCaFile=" + C.CaFile + "\n";
  const std::vector<std::vector<std::string>> Cases{
      {C.ServerCert, C.ServerKey, Verify, ""},
      {C.ServerCert, C.ServerKey, "TlsVerify=True\n", "certificate verify failed: unable to get local issuer certificate"},
      {C.WrongNameCert, C.WrongNameKey, Verify, "host name mismatch"},
      {C.ExpiredCert, C.ExpiredKey, Verify, "certificate verify failed: certificate has expired"},
  };
  for (const auto& Case : Cases) {
    BackgroundProcess Server;
    const int Port = FreePort();
    ASSERT_TRUE(tlsproxyservers::StartOpensslServer(Server, Port, Case[0], Case[1], {"-WWW"}, Work.Path()));
    const std::string Url = "https://localhost:" + std::to_string(Port) + "/r.txt";
    std::filesystem::remove(Work / "out/localhost__r_txt.txt");
    const RunResult Run = RunJobFile(Work.Path(), GetJob(Url, "TouchDateMode=False\n" + Case[2]));
    const std::string Failure = "ERROR: Can not http get " + Url + " (Permission denied: " + Case[3] + ")";
    EXPECT_EQ(JobLines(Run), Framed({"Target: " + Url, Case[3].empty() ? "http GET Result:200 ok" : Failure},
                                    Case[3].empty() ? 0 : 1));
    EXPECT_EQ(FileExists(Work / "out/localhost__r_txt.txt"), Case[3].empty()) << Case[2];
  }
}

TEST_F(HttpGetJobNginx, ContentTypeNamesTheExtension) {
  WriteFile(Served / "page.html", "<p>hi</p>");
  WriteFile(Served / "data", "raw");  // nginx's default type, application/octet-stream: first listed .bin
  WriteFile(Served / "pic.png", "png");
  for (const auto& [Path, Name] : std::vector<std::pair<std::string, std::string>>{
           {"/page.html", "127_0_0_1__page_html.html"},
           {"/data", "127_0_0_1__data.bin"},
           {"/pic.png", "127_0_0_1__pic_png.png"}}) {
    const RunResult Run = RunJobFile(Work.Path(), GetJob(Nginx.Url(Path), "TouchDateMode=False\n"));
    EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
    EXPECT_TRUE(FileExists(Work / ("out/" + Name))) << Name;
  }
}

TEST(HttpGetJob, LocalPathRulesAndMissingDirectory) {
  TempDir Work;
  hj::TScriptedHttpServer Server({hj::Answer("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi"),
                              hj::Answer("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi")});
  std::filesystem::create_directory(Work / "out");
  // A backslash path without a trailing separator is the directory out.
  RunResult Run = RunJobFile(Work.Path(), "[get]\nMode=HTTPGET\nTarget=" + Server.Url("/a") +
                                              "\nLocalPath=.\\out\nTouchDateMode=False\n");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(ReadFile(Work / "out/127_0_0_1__a.txt"), "hi");
  // An empty LocalPath is the working directory.
  Run = RunJobFile(Work.Path(), "[get]\nMode=HTTPGET\nTarget=" + Server.Url("/a") + "\nLocalPath=\nTouchDateMode=False\n");
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  EXPECT_EQ(ReadFile(Work / "127_0_0_1__a.txt"), "hi");

  const std::string Url = Server.Url("/a");
  Run = RunJobFile(Work.Path(), "[get]\nMode=HTTPGET\nTarget=" + Url + "\nLocalPath=missing\\\n");
  EXPECT_EQ(JobLines(Run), Framed({"Target: " + Url, "ERROR: Dest Path not found or can not write. " + Work / "missing/"}, 2));
  EXPECT_EQ(Server.Received().size(), 2u) << "no connection for a missing directory";
}

TEST(HttpGetJob, ExactRequestBytesForDefaultsAndForProtocol10WithUser) {
  TempDir Work;
  std::filesystem::create_directory(Work / "out");
  const std::string Ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  hj::TScriptedHttpServer Server({hj::Answer(Ok), hj::Answer(Ok), hj::Answer(Ok)});
  const std::string Host = "Host: 127.0.0.1:" + std::to_string(Server.Port()) + "\r\n";
  RunJobFile(Work.Path(), GetJob(Server.Url("/dir/report.csv?day=1")));
  RunJobFile(Work.Path(), GetJob(Server.Url("/x"), "HttpProtocol=1.0\nUserName=joe\nPassword=secret\n"));
  // Through a plain proxy: absolute URI with the port, proxy credentials.
  RunJobFile(Work.Path(), GetJob("http://files.example/y", "ProxyHost=127.0.0.1\nProxyPort=" + std::to_string(Server.Port()) +
                                                             "\nProxyUserName=px\nProxyPassword=pw\nHttpNoCache=False\n"));
  const auto Received = Server.Received();
  ASSERT_EQ(Received.size(), 3u);
  EXPECT_EQ(Received[0], "GET /dir/report.csv?day=1 HTTP/1.1\r\n" + Host + "Connection: close\r\n" + Agent +
                             "Content-Length: 0\r\nCache-Control: no-cache\r\n\r\n");
  EXPECT_EQ(Received[1], "GET /x HTTP/1.0\r\n" + Host + "Authorization: Basic am9lOnNlY3JldA==\r\n" + Agent +
                             "Content-Length: 0\r\nPragma: no-cache\r\n\r\n");
  EXPECT_EQ(Received[2], "GET http://files.example:80/y HTTP/1.1\r\nHost: files.example\r\n"
                         "Proxy-Authorization: Basic cHg6cHc=\r\nConnection: close\r\n" + Agent +
                         "Content-Length: 0\r\n\r\n");
}

TEST(HttpGetJob, ChunkedBodyWithoutLengthPassesAndDeleteFollowsOnTheSameConnection) {
  TempDir Work;
  std::filesystem::create_directory(Work / "out");
  hj::TScriptedHttpServer Server({{hj::ReadHead(),
                               hj::Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                                    "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"),
                               hj::ReadHead(), hj::Send("HTTP/1.1 405 Not Allowed\r\nContent-Length: 0\r\n\r\n")}});
  const std::string Url = Server.Url("/c");
  const RunResult Run = RunJobFile(Work.Path(), GetJob(Url, "DeleteMode=True\nTouchDateMode=False\nHttpKeepAlive=True\n"));
  EXPECT_EQ(JobLines(Run), Framed({"Target: " + Url, "http GET Result:200 OK", "ERROR: http DELETE Result:405 Not Allowed"}, 2));
  EXPECT_EQ(ReadFile(Work / "out/127_0_0_1__c.txt"), "hello world");
  const auto Received = Server.Received();
  ASSERT_EQ(Received.size(), 1u);
  EXPECT_NE(Received[0].find("\r\n\r\nDELETE /c HTTP/1.1\r\n"), std::string::npos) << Received[0];
}

// The framing decides: Transfer-Encoding over Content-Length; a broken
// chunk or an invalid length fails the request, keeps the old copy and
// leaves no temporary file.
TEST(HttpGetJob, FramingDecidesWhatIsSavedAndBrokenFramingKeepsTheOldFile) {
  const std::string Head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  const std::string Aborted = " (Software caused connection abort)";
  const struct {
    std::string Response, Saved, Error;
  } Rows[] = {
      {Head + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n5A\r\n" + std::string(90, 'x') + "\r\n0\r\n\r\n",
       std::string(90, 'x'), ""},
      {Head + "Content-Length: 5\r\n\r\n" + std::string(1 << 20, 'e'), "eeeee", ""},
      {Head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10\r\nabc", "", " (Connection reset by peer)"},
      {Head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\nabc\r\n0\r\n\r\n", "", Aborted},
      {Head + "Transfer-Encoding: chunked\r\n\r\n3\r\nhello\r\n0\r\n\r\n", "", Aborted},
      {Head + "Content-Length: 1x\r\n\r\nx", "", Aborted},
      {Head + "Content-Length: +1\r\n\r\nx", "", Aborted},
      {Head + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nxx", "", Aborted},
  };
  for (const auto& Row : Rows) {
    TempDir Work;
    std::filesystem::create_directory(Work / "out");
    const std::string Saved = Work / "out/127_0_0_1__c.txt";
    WriteFile(Saved, "good copy");
    hj::TScriptedHttpServer Server({{hj::ReadHead(), hj::Send(Row.Response), hj::Close()}});
    const std::string Url = Server.Url("/c");
    const RunResult Run = RunJobFile(Work.Path(), GetJob(Url, "TouchDateMode=False\n"));
    if (Row.Error.empty()) {
      EXPECT_EQ(JobLines(Run), Framed({"Target: " + Url, "http GET Result:200 OK"}, 0)) << Row.Response;
      EXPECT_EQ(ReadFile(Saved), Row.Saved);
    } else {
      EXPECT_EQ(JobLines(Run), Framed({"Target: " + Url, "ERROR: Can not http get " + Url + Row.Error}, 1)) << Row.Response;
      EXPECT_EQ(ReadFile(Saved), "good copy");
    }
    EXPECT_EQ(DirectoryNames(Work / "out"), std::vector<std::string>{"127_0_0_1__c.txt"}) << Row.Response;
  }
}

TEST(HttpGetJob, BodyCutShortOrNoServerIsAFailureThatKeepsTheOldFile) {
  TempDir Work;
  std::filesystem::create_directory(Work / "out");
  const std::string Saved = Work / "out/127_0_0_1__c.txt";
  WriteFile(Saved, "good copy");
  hj::TScriptedHttpServer Server({{hj::ReadHead(), hj::Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\n" +
                                                std::string(50, 'x')), hj::Close()}});
  std::string Url = Server.Url("/c");
  RunResult Run = RunJobFile(Work.Path(), GetJob(Url, "HttpSaveHeader=True\n"));
  EXPECT_EQ(JobLines(Run), Framed({"Target: " + Url, "ERROR: Can not http get " + Url + " (Connection reset by peer)"}, 1));
  EXPECT_EQ(Run.ExitCode, 1);
  EXPECT_EQ(ReadFile(Saved), "good copy");
  EXPECT_EQ(DirectoryNames(Work / "out"), std::vector<std::string>{"127_0_0_1__c.txt"});

  const std::string Port = std::to_string(FreePort());
  Run = RunJobFile(Work.Path(), GetJob("http://joe:secret@127.0.0.1:" + Port + "/c"));
  Url = "http://joe:***@127.0.0.1:" + Port + "/c";
  EXPECT_EQ(JobLines(Run), Framed({"Target: " + Url, "ERROR: Can not http get " + Url + " (Connection refused)"}, 1));
  EXPECT_EQ(Run.ExitCode, 1);

  // A TLS handshake with a server that answers in plain text.
  hj::TScriptedHttpServer Plain({{hj::Send("HTTP/1.1 400 Bad Request\r\n\r\n"), hj::ReadUntilClose()}});
  Url = "https://127.0.0.1:" + std::to_string(Plain.Port()) + "/c";
  Run = RunJobFile(Work.Path(), GetJob(Url));
  const auto Lines = JobLines(Run);
  ASSERT_EQ(Lines.size(), 5u) << Run.Output;
  EXPECT_EQ(Lines[2].rfind("ERROR: Can not http get " + Url + " (", 0), 0u) << Lines[2];
  EXPECT_EQ(Run.ExitCode, 1);
  EXPECT_EQ(ReadFile(Saved), "good copy");
}

TEST(HttpGetJob, AnswersOtherThan200FailExceptNotFoundAndGone) {
  TempDir Work;
  std::filesystem::create_directory(Work / "out");
  const std::vector<std::pair<std::string, int>> Cases{
      {"401 Unauthorized", 1}, {"503 Service Unavailable", 1}, {"301 Moved Permanently", 1}, {"410 Gone", 0}};
  for (const auto& [Status, ExitCode] : Cases) {
    hj::TScriptedHttpServer Server({hj::Answer("HTTP/1.1 " + Status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")});
    const RunResult Run = RunJobFile(Work.Path(), GetJob(Server.Url("/s"), "Retries=3\nRetryDelay=1\n"));
    EXPECT_EQ(JobLines(Run)[2], (ExitCode ? "ERROR: http GET Result:" : "http GET Result:") + Status);
    EXPECT_EQ(Run.ExitCode, ExitCode) << Status;
    EXPECT_EQ(Server.Received().size(), 1u) << "an answer is not retried";
  }
}

TEST(HttpGetJob, ContentTypesFromTheMimeMap) {
  TempDir Work;
  std::filesystem::create_directory(Work / "out");
  const auto Response = [](const std::string& Type) {
    return hj::Answer("HTTP/1.1 200 OK\r\nContent-Type: " + Type + "\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx");
  };
  hj::TScriptedHttpServer Server({Response("application/x-tarvo-unregistered"), Response("text/html; charset=utf-8"),
                              Response("application/json-seq"), Response("TEXT/CSV")});
  for (const std::string Path : {"/u", "/h", "/s", "/c"})
    EXPECT_EQ(RunJobFile(Work.Path(), GetJob(Server.Url(Path), "TouchDateMode=False\n")).ExitCode, 0);
  EXPECT_EQ(DirectoryNames(Work / "out"), (std::vector<std::string>{"127_0_0_1__c.csv", "127_0_0_1__h.html",
                                                                     "127_0_0_1__s", "127_0_0_1__u.bin"}));
}

TEST(HttpGetJob, LastModifiedWinsOverDateAndDateOverTheClock) {
  TempDir Work;
  std::filesystem::create_directory(Work / "out");
  hj::TScriptedHttpServer Server(
      {hj::Answer("HTTP/1.1 200 OK\r\nDate: Sun, 06 Nov 1994 08:49:38 GMT\r\nLast-Modified: Thu, 04 Mar 2021 05:06:08 GMT\r\n"
              "Content-Length: 1\r\nConnection: close\r\n\r\nx"),
       hj::Answer("HTTP/1.1 200 OK\r\nDate: Sun, 06 Nov 1994 08:49:38 GMT\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx")});
  RunJobFile(Work.Path(), GetJob(Server.Url("/l")), {"TZ=Asia/Tokyo"});
  RunJobFile(Work.Path(), GetJob(Server.Url("/d")), {"TZ=America/New_York"});
  EXPECT_EQ(FileMTime(Work / "out/127_0_0_1__l.bin"), KnownTime);
  EXPECT_EQ(FileMTime(Work / "out/127_0_0_1__d.bin"), 784111778);
}

TEST(HttpGetJob, DeleteWithoutResponseIsReportedAndTheGetHeaderIsKept) {
  TempDir Work;
  std::filesystem::create_directory(Work / "out");
  hj::TScriptedHttpServer Server({{hj::ReadHead(), hj::Send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"), hj::ReadHead(), hj::Close()}});
  const std::string Url = Server.Url("/d");
  const RunResult Run = RunJobFile(Work.Path(), GetJob(Url, "DeleteMode=True\nHttpSaveHeader=True\nTouchDateMode=False\n"));
  const auto Lines = JobLines(Run);
  ASSERT_EQ(Lines.size(), 6u) << Run.Output;
  EXPECT_EQ(Lines[2], "http GET Result:200 OK");
  EXPECT_EQ(Lines[3].rfind("ERROR: Can not http delete " + Url + " (", 0), 0u) << Lines[3];
  EXPECT_EQ(Run.ExitCode, 1);
  EXPECT_EQ(ReadFile(Work / "out/127_0_0_1__d.bin_Header.TXT"), "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n");
}

TEST(HttpGetJob, UndecodableDateKeepsTheBodyButEndsTheSteps) {
  TempDir Work;
  std::filesystem::create_directory(Work / "out");
  hj::TScriptedHttpServer Server({hj::Answer("HTTP/1.1 200 OK\r\nLast-Modified: Mon, 31 Apr 2021 05:06:08 GMT\r\n"
                                             "Content-Length: 2\r\nConnection: close\r\n\r\nok")});
  const std::string Url = Server.Url("/d");
  const RunResult Run = RunJobFile(Work.Path(), GetJob(Url, "DeleteMode=True\nHttpSaveHeader=True\n"));
  const auto Lines = JobLines(Run);
  ASSERT_EQ(Lines.size(), 6u) << Run.Output;
  EXPECT_EQ(Lines[2], "http GET Result:200 OK");
  EXPECT_EQ(Lines[3].rfind("ERROR: ", 0), 0u) << Lines[3];
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_EQ(ReadFile(Work / "out/127_0_0_1__d.bin"), "ok");
  EXPECT_FALSE(FileExists(Work / "out/127_0_0_1__d.bin_Header.TXT")) << "the remaining steps are skipped";
  EXPECT_EQ(Server.Received().size(), 1u) << "no DELETE";
}

// A body cut at byte 40 of 100: the retry asks for the rest of the same
// content; only a 206 that continues the file exactly is appended to it.
TEST(HttpGetJob, ALostBodyContinuesWithARangeRequestOrStartsOver) {
  std::string Whole;
  for (int I = 0; I < 10; ++I) Whole += "0123456789";
  const std::string Head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n";
  const std::string Partial = "HTTP/1.1 206 Partial Content\r\nContent-Length: 60\r\nContent-Range: bytes ";
  const std::string Retry = "Retry 1 of 2 in 1 ms: Connection reset by peer";
  const std::string Date = "Date: Thu, 04 Mar 2021 05:08:00 GMT\r\n";  // a date under a minute before is no validator
  const struct {
    std::string Offers, Second, Range, Saved, Result;
    int ExitCode;
  } Rows[] = {
      {"Accept-Ranges: bytes\r\nETag: \"v1\"\r\n", Partial + "40-99/100\r\n\r\n" + Whole.substr(40),
       "Range: bytes=40-\r\nUser-Agent", Whole, "http GET Result:206 Partial Content", 0},
      {"Accept-Ranges: bytes\r\nETag: W/\"v1\"\r\nLast-Modified: Thu, 04 Mar 2021 05:06:08 GMT\r\n" + Date,
       Head + "\r\n" + Whole, "If-Range: Thu, 04 Mar 2021 05:06:08 GMT\r\n\r\n", Whole, "http GET Result:200 OK", 0},
      {"Accept-Ranges: bytes\r\nLast-Modified: Thu, 04 Mar 2021 05:07:30 GMT\r\n" + Date, Head + "\r\n" + Whole,
       "GET /c HTTP/1.1\r\n", Whole, "http GET Result:200 OK", 0},
      {"Accept-Ranges: bytes\r\nETag: \"v1\"\r\n", Partial + "0-59/100\r\n\r\n" + Whole.substr(40), "If-Range: \"v1\"",
       "good copy", "ERROR: http GET Result:206 Partial Content", 1},
      {"Accept-Ranges: bytes\r\nETag: \"v1\"\r\n", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "Range:",
       "good copy", "http GET Result:404 Not Found", 0},
      {"ETag: \"v1\"\r\n", Head + "\r\n" + Whole, "GET /c HTTP/1.1\r\n", Whole, "http GET Result:200 OK", 0},
  };
  for (const auto& Row : Rows) {
    TempDir Work;
    std::filesystem::create_directory(Work / "out");
    const std::string Saved = Work / "out/127_0_0_1__c.txt";
    WriteFile(Saved, "good copy");
    hj::TScriptedHttpServer Server({{hj::ReadHead(), hj::Send(Head + Row.Offers + "\r\n" + Whole.substr(0, 40)), hj::Close()},
                                    {hj::ReadHead(), hj::Send(Row.Second), hj::Close()}});
    const std::string Url = Server.Url("/c");
    const RunResult Run = RunJobFile(Work.Path(), GetJob(Url, "TouchDateMode=False\nRetries=2\nRetryDelay=1\n"));
    EXPECT_EQ(JobLines(Run), Framed({"Target: " + Url, Retry, Row.Result}, Row.ExitCode)) << Row.Second;
    EXPECT_EQ(ReadFile(Saved), Row.Saved) << Row.Second;
    EXPECT_EQ(DirectoryNames(Work / "out"), std::vector<std::string>{"127_0_0_1__c.txt"}) << Row.Second;
    const auto Received = Server.Received();
    ASSERT_EQ(Received.size(), 2u);
    EXPECT_NE(Received[1].find(Row.Range), std::string::npos) << Received[1];
    EXPECT_EQ(Received[1].find("Range") == std::string::npos, Row.Range.find("Range") == std::string::npos) << Received[1];
  }
}

TEST(HttpGetJob, ConnectionsClosedUnansweredAreRetriedWhileTheBudgetLasts) {
  TempDir Work;
  std::filesystem::create_directory(Work / "out");
  hj::TScriptedHttpServer Server({{hj::Close()}, {hj::Close()}, hj::Answer("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi")});
  const std::string Url = Server.Url("/c");
  RunResult Run = RunJobFile(Work.Path(), GetJob(Url, "TouchDateMode=False\nRetries=2\nRetryDelay=1\n"));
  EXPECT_EQ(JobLines(Run), Framed({"Target: " + Url, "Retry 1 of 2 in 1 ms: Connection reset by peer",
                                   "Retry 2 of 2 in 2 ms: Connection reset by peer", "http GET Result:200 OK"}, 0));
  EXPECT_EQ(ReadFile(Work / "out/127_0_0_1__c.txt"), "hi");

  hj::TScriptedHttpServer Never({{hj::Close()}, {hj::Close()}});
  Run = RunJobFile(Work.Path(), GetJob(Never.Url("/c"), "Retries=1\nRetryDelay=1\n"));
  EXPECT_EQ(JobLines(Run), Framed({"Target: " + Never.Url("/c"), "Retry 1 of 1 in 1 ms: Connection reset by peer",
                                   "ERROR: Can not http get " + Never.Url("/c") + " (Connection reset by peer)"}, 1));
  EXPECT_EQ(Never.Received().size(), 2u);
}
