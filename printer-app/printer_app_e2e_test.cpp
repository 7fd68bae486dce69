// The printer application end to end: the server runs on a free loopback port
// with a temporary home, spool and state; its printer's device is an
// AppSocket listener of the test's that keeps every connection's bytes. IPP
// requests go through ipptool with expectations, a CUPS client prints through
// an IPP Everywhere queue of a private cupsd, and every stream the device got
// is read back with the strict stream decoder. Skipped, with the reason,
// where a tool is missing, and in the sanitizer build (whole pages through
// instrumented programs take minutes).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <cups/raster.h>

#include "private_cupsd.h"
#include "process_util.h"
#include "stream_decoder.h"

namespace ztktest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both paths come from the build as macros. The Ghostscript path is also probed with access()
// before the suite starts, and the same binary makes the test documents.
const std::string kApp = ZTK_PRINTER_APP_PATH;
const std::string kGhostscript = ZTK_GHOSTSCRIPT_PATH;

// A TCP socket bound to a port of loopback the system picks.
int LoopbackSocket(int& nPort) {
  const int nFd = socket(AF_INET, SOCK_STREAM, 0);
  const int nOn = 1;
  setsockopt(nFd, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
  // The zeroed address leaves the port at 0, which asks the kernel for a free one. The real number
  // is known only after bind(), so getsockname() reads it back into the same structure, and
  // ntohs() turns it into host order for use in URIs.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t nLength = sizeof(addr);
  getsockname(nFd, reinterpret_cast<sockaddr*>(&addr), &nLength);
  nPort = ntohs(addr.sin_port);
  return nFd;
}

// Binds a socket only to learn a port number and closes it again, because the server is another
// process and must bind the port itself. The number is passed to it as "server-port".
int FreePort() {
  int nPort = 0;
  close(LoopbackSocket(nPort));
  return nPort;
}

// A printer's AppSocket port on loopback: keeps what each connection sent.
// It may read slowly (a printer busy printing) or drop the connection after
// some bytes (a printer switched off).
class AppSocket {
 public:
  // The socket listens before the thread starts, so a client that connects right after
  // construction waits in the backlog instead of being refused. The thread is started in the body,
  // when every member, including the flags and the mutex declared after m_thread, is already
  // initialised.
  AppSocket() {
    m_nFd = LoopbackSocket(m_nPort);
    listen(m_nFd, 4);
    m_thread = std::thread([this] { Serve(); });
  }
  // The order matters: the flag ends Serve() at its next poll timeout (100 ms at most for an idle
  // socket), join() waits for that, and only then is the listening descriptor closed, so the
  // thread never polls a closed or reused number.
  ~AppSocket() {
    m_bStop = true;
    m_thread.join();
    close(m_nFd);
  }
  std::string Uri() const { return "socket://127.0.0.1:" + std::to_string(m_nPort); }
  // May be switched while a connection is open. The pause after a read follows the flag at once,
  // but the buffer size is chosen when a connection is accepted. Slow mode takes at most 4096
  // bytes per 5 ms, so roughly 800 kB a second.
  void SetSlow(bool bSlow) { m_bSlow = bSlow; }
  // Holds for one connection: Serve() sets the limit back to 0, which means no limit, when a
  // connection ends. The limit is compared after a read has been stored, so the kept stream can be
  // longer than nBytes by part of one read.
  void DropAfter(size_t nBytes) { m_nDropAfter = nBytes; }
  // Counts connections since construction and never goes down. Tests note the value before a job
  // and compare afterwards, which tells a new connection from an earlier job's.
  size_t Connections() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streams.size();
  }
  // What the latest connection has received so far.
  std::string Latest() {
    // Returns a copy made under the lock, because Serve() may be appending to the same string on
    // its own thread. While a connection is open, two calls can return different lengths.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streams.empty() ? std::string() : m_streams.back();
  }
  bool Open() const { return m_bOpen; }

 private:
  // Handles one connection at a time; a second client waits in the listen backlog until the first
  // is closed. Both polls time out after 100 ms so that m_bStop is noticed even when nothing
  // arrives.
  void Serve() {
    while (!m_bStop) {
      pollfd pfd{m_nFd, POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) continue;
      const int nClient = accept(m_nFd, nullptr, nullptr);
      if (nClient < 0) continue;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The empty entry is added as soon as a client is accepted, before any byte. A connection
        // that sends nothing therefore still counts, and Latest() then returns an empty string
        // rather than the previous job's stream.
        m_streams.emplace_back();
      }
      m_bOpen = true;
      std::vector<char> aBuffer(m_bSlow ? 4096 : 65536);
      for (;;) {
        pollfd cfd{nClient, POLLIN, 0};
        if (poll(&cfd, 1, 100) <= 0) {
          if (m_bStop) break;
          continue;
        }
        const ssize_t n = read(nClient, aBuffer.data(), aBuffer.size());
        // Zero is the client's orderly end of stream and a negative value an error; both end the
        // connection, and the bytes received so far are kept.
        if (n <= 0) break;
        size_t nTotal = 0;
        {
          // The lock covers just the append and the size, not the read or the pause below, so a
          // test can look at the stream while the device is being slow.
          std::lock_guard<std::mutex> lock(m_mutex);
          m_streams.back().append(aBuffer.data(), static_cast<size_t>(n));
          nTotal = m_streams.back().size();
        }
        if (m_nDropAfter > 0 && nTotal >= m_nDropAfter) break;
        if (m_bSlow) std::this_thread::sleep_for(5ms);
      }
      close(nClient);
      m_bOpen = false;
      m_nDropAfter = 0;
    }
  }

  int m_nFd = -1;
  int m_nPort = 0;
  std::thread m_thread;
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bSlow{false};
  std::atomic<bool> m_bOpen{false};
  // Bytes after which the current or next connection is dropped; 0 means that it is read to its
  // end.
  std::atomic<size_t> m_nDropAfter{0};
  std::mutex m_mutex;
  std::vector<std::string> m_streams;
};

// A running ztk-printer-app with its own home, spool, state and temporary
// folder, and one printer "ztk" on the test's AppSocket device.
struct AppServer {
  ScratchDir dir;
  // Chosen once per object, not per Start(), so the printer's URI stays the same when the server
  // is stopped and started again.
  int nPort = FreePort();
  pid_t nPid = -1;

  // Used for the server and for the tools that Run() starts, so that configuration, home and
  // temporary files of both stay inside the scratch folder.
  std::vector<std::string> Env() const {
    return {"HOME=" + dir.File("home"), "TMPDIR=" + dir.File("tmp"), "XDG_CONFIG_HOME=" + dir.File("home/.config")};
  }
  std::string Uri() const { return "ipp://127.0.0.1:" + std::to_string(nPort) + "/ipp/print/ztk"; }
  std::string Http(const std::string& sPath) const { return "http://127.0.0.1:" + std::to_string(nPort) + sPath; }

  bool Start() {
    // Folders that exist already are left as they are, so a second Start() finds the spool and the
    // state of the first.
    for (const char* pszSub : {"home/.config", "tmp", "spool", "run"}) fs::create_directories(dir.File(pszSub));
    // The page limit of 4 seconds is what the test of the never-ending PDF relies on: it expects
    // the words "longer than 4 seconds" in the job's message. The state file lies in the scratch
    // folder, which outlives a Stop(), so printers and defaults can be read back.
    nPid = ztktest::Start({kApp, "server", "-o", "server-port=" + std::to_string(nPort), "-o",
                           "listen-hostname=127.0.0.1", "-o", "spool-directory=" + dir.File("spool"), "-o",
                           "log-file=" + dir.File("log"), "-o", "log-level=debug", "-o", "page-time-limit=4", "-o", "state-file=" + dir.File("state")},
                          -1, dir, Env());
    // Tries to connect up to 100 times, 100 ms apart, so for about ten seconds. A new socket is
    // made for each try and closed again, whether or not it connected.
    for (int i = 0; i < 100; ++i) {
      const int nFd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(nPort));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool bUp = connect(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
      close(nFd);
      if (bUp) return true;
      // With WNOHANG, waitpid() returns the process id only if the server has already exited.
      // Waiting longer would be pointless then, so the loop ends and the caller reports the log.
      if (waitpid(nPid, nullptr, WNOHANG) == nPid) break;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Waits until the process is gone, so that a following Start() does not meet the old server on
  // the same port or with the same state file. Setting nPid to -1 makes a second call do nothing.
  void Stop() {
    if (nPid <= 0) return;
    kill(nPid, SIGTERM);
    waitpid(nPid, nullptr, 0);
    nPid = -1;
  }
  ProcessResult Run(const std::vector<std::string>& args) const { return RunProcess(args, "", dir, Env()); }
};

// Where the server run as root puts the local socket of its sub-commands; a
// server stopped by a signal leaves it behind.
constexpr const char* kRootSocket = "/run/ztk-printer-app.sock";

// What the tests of the suite share. An empty sSkip means that they can run; otherwise it holds
// the reason, and pDevice and pServer stay null. bRootSocketWasThere is read when the object is
// made, before a server starts, so the teardown can tell a socket that was there before from one
// this run left.
struct Shared {
  std::string sSkip;
  bool bRootSocketWasThere = fs::exists(kRootSocket);
  std::unique_ptr<AppSocket> pDevice;
  std::unique_ptr<AppServer> pServer;
  ScratchDir docs;
};
Shared* g_pShared = nullptr;

// The last part of a log, where a failure's cause is.
std::string Tail(const std::string& sLog) { return sLog.substr(sLog.size() > 6000 ? sLog.size() - 6000 : 0); }

// An ipptool test file: one request with its attributes and expectations.
std::string IppTest(const std::string& sOperation, const std::vector<std::string>& lines) {
  // The text opens the operation attributes group and appends the given lines in order, so an ATTR
  // line belongs to that group until a "GROUP" line among them changes it. ipptool replaces $uri
  // with the URI from its command line.
  std::string sText = "{\n  OPERATION " + sOperation +
                      "\n  GROUP operation-attributes-tag\n  ATTR charset attributes-charset utf-8\n"
                      "  ATTR naturalLanguage attributes-natural-language en\n  ATTR uri printer-uri $uri\n"
                      "  ATTR name requesting-user-name tester\n";
  for (const std::string& line : lines) sText += "  " + line + "\n";
  return sText + "}\n";
}

// One server, one printer and one device serve the whole suite, since starting them for each test
// would be slow. Tests therefore see the jobs of earlier ones: they compare connection counts
// instead of expecting absolute values, and a test that changes the device's speed or a printer
// default puts it back.
class PrinterAppTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_pShared = new Shared;
    Shared& s = *g_pShared;
    // Decided before anything is started, so a skipped suite leaves no process or thread behind;
    // only the Shared object exists, and SetUp() reads the reason from it.
    if (ZTK_SANITIZED != 0) {
      s.sSkip = "printer application test skipped in the sanitizer build; it runs in the release build";
      return;
    }
    // The loop does not stop at the first missing tool, so with several missing the message names
    // the last.
    for (const std::string& tool : {std::string("/usr/bin/ipptool"), kGhostscript, std::string("/usr/bin/curl")}) {
      if (access(tool.c_str(), X_OK) != 0) s.sSkip = "printer application test skipped: " + tool + " is missing";
    }
    if (!s.sSkip.empty()) return;
    // The device comes first because its port must be known when the printer is created with its
    // URI.
    s.pDevice = std::make_unique<AppSocket>();
    s.pServer = std::make_unique<AppServer>();
    ASSERT_TRUE(s.pServer->Start()) << ReadFile(s.pServer->dir.File("stderr")) << ReadFile(s.pServer->dir.File("log"));
    // The printer, added over IPP as any client would.
    const std::string sCreate = s.pServer->dir.File("create.test");
    // The request goes to the system's URI, not to a printer's, which does not exist yet. The name
    // "ztk" must match the path in AppServer::Uri() and the web paths the tests fetch, and as the
    // first printer of an empty state it is the one they address as "printer=1".
    WriteFile(sCreate, "{\n OPERATION Create-Printer\n GROUP operation-attributes-tag\n"
                       " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                       " ATTR uri system-uri $uri\n ATTR name requesting-user-name tester\n"
                       " ATTR keyword printer-service-type print\n ATTR keyword smi55357-driver ztk5910r\n"
                       " ATTR uri smi55357-device-uri " + s.pDevice->Uri() + "\n GROUP printer-attributes-tag\n"
                       " ATTR name printer-name ztk\n STATUS successful-ok\n}\n");
    const ProcessResult added = s.pServer->Run(
        {"ipptool", "-tv", "ipp://127.0.0.1:" + std::to_string(s.pServer->nPort) + "/ipp/system", sCreate});
    ASSERT_EQ(added.nExitStatus, 0) << added.out;
    MakeDocuments(s.docs);
  }
  static void TearDownTestSuite() {
    // AppServer has no destructor that ends its process, so the server must be stopped here,
    // before the delete removes its scratch folder. pServer is null when the suite was skipped.
    if (g_pShared->pServer) g_pShared->pServer->Stop();
    if (geteuid() == 0 && !g_pShared->bRootSocketWasThere) fs::remove(kRootSocket);
    delete g_pShared;
    g_pShared = nullptr;
  }
  void SetUp() override {
    if (!g_pShared->sSkip.empty()) GTEST_SKIP() << g_pShared->sSkip;
  }

  // Valid only in a suite that was not skipped, as the pointer is null otherwise. SetUp() skips
  // the test before its body can get here.
  static AppServer& Server() { return *g_pShared->pServer; }
  static AppSocket& Device() { return *g_pShared->pDevice; }
  static std::string Doc(const std::string& sName) { return g_pShared->docs.File(sName); }

  static void MakeDocuments(const ScratchDir& docs);

  // Runs one ipptool request against the printer; its output.
  static ProcessResult Ipp(const std::string& sTest, const std::vector<std::string>& vars = {},
                           const std::string& sFile = "") {
    // The counter gives each request its own file (t1.test, t2.test and so on), so the requests of
    // a failed run are not written over by later ones.
    static int nTest = 0;
    const std::string sPath = Server().dir.File("t" + std::to_string(++nTest) + ".test");
    WriteFile(sPath, sTest);
    std::vector<std::string> args = {"ipptool", "-tv"};
    for (const std::string& var : vars) args.insert(args.end(), {"-d", var});
    // The -f option sets ipptool's $filename, which the "FILE $filename" line in Print() refers
    // to.
    if (!sFile.empty()) args.insert(args.end(), {"-f", sFile});
    args.insert(args.end(), {Server().Uri(), sPath});
    return Server().Run(args);
  }

  // Prints a document with these job attributes; its job id.
  static int Print(const std::string& sFile, const std::string& sFormat, const std::vector<std::string>& attrs) {
    // The document format is an operation attribute and must stand before the GROUP line; the
    // caller's attributes follow it and so become job attributes. Callers write them without the
    // leading "ATTR", for example "enum print-quality 3".
    std::vector<std::string> lines = {"ATTR mimeMediaType document-format " + sFormat, "GROUP job-attributes-tag"};
    for (const std::string& attr : attrs) lines.push_back("ATTR " + attr);
    lines.insert(lines.end(), {"FILE $filename", "STATUS successful-ok", "EXPECT job-id"});
    const ProcessResult result = Ipp(IppTest("Print-Job", lines), {}, sFile);
    EXPECT_EQ(result.nExitStatus, 0) << result.out;
    std::smatch match;
    // Reads the id from ipptool's verbose output: "job-id (integer) = 12" gives 12. Without a
    // match the result is 0, which is no valid IPP job id, so the checks on the job's state fail
    // afterwards.
    return std::regex_search(result.out, match, std::regex("job-id \\(integer\\) = ([0-9]+)")) ? std::stoi(match[1]) : 0;
  }

  // The job's state, reasons and message once it has ended (or after a minute).
  static std::string WaitForJob(int nJob) {
    std::string sOut;
    for (int i = 0; i < 600; ++i) {
      sOut = Ipp(IppTest("Get-Job-Attributes",
                         {"ATTR integer job-id " + std::to_string(nJob),
                          "ATTR keyword requested-attributes job-state,job-state-reasons,job-state-message"}))
                 .out;
      // These are the three final states of an IPP job. If none is reached in 600 rounds the last
      // output is returned all the same, and the caller's check of the state fails with that text.
      if (std::regex_search(sOut, std::regex("job-state \\(enum\\) = (completed|aborted|canceled)"))) break;
      std::this_thread::sleep_for(100ms);
    }
    // The device is closed after the job; what it got is whole then.
    for (int i = 0; i < 100 && Device().Open(); ++i) std::this_thread::sleep_for(50ms);
    return sOut;
  }

  // Prints and waits; the stream the device got for the job.
  static std::string PrintAndCapture(const std::string& sFile, const std::string& sFormat,
                                     const std::vector<std::string>& attrs) {
    // Taken before the job is sent. If the job opens no connection, the result below is an empty
    // string and not the stream of the job before it, which would let a test pass on old data.
    const size_t nBefore = Device().Connections();
    const int nJob = Print(sFile, sFormat, attrs);
    const std::string sState = WaitForJob(nJob);
    EXPECT_NE(sState.find("job-state (enum) = completed"), std::string::npos) << sState << Log();
    return Device().Connections() > nBefore ? Device().Latest() : std::string();
  }

  static std::string Log() {
    return Tail(ReadFile(Server().dir.File("log")));
  }
};

// For streams that must be whole. The message dereferences the error, which works because gtest
// evaluates what is streamed into an expectation only when it fails, and here that means there is
// an error. The failure does not end the test; the pages read so far are still returned.
ztk::DecodedJob Decode(const std::string& stream) {
  ztk::DecodeResult result = ztk::DecodeStream({reinterpret_cast<const uint8_t*>(stream.data()), stream.size()});
  EXPECT_FALSE(result.error.has_value()) << ztk::FormatError(*result.error);
  return result.job;
}

// Page 1: a red square 200 points wide at (72, 500) from the bottom left;
// page 2: a green rectangle over (72, 72)-(540, 372).
constexpr const char* kTwoPages =
    "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
    "1 0 0 setrgbcolor 72 500 200 200 rectfill showpage\n"
    "0 1 0 setrgbcolor 72 72 468 300 rectfill showpage\n";

// A page whose drawing never ends in practice: nine levels of forms, each
// drawing the next twelve times (5 × 10^9 rectangles).
std::string EndlessPdf() {
  // An object's number is its place in this list plus one: 1 is the catalog, 2 the page tree, 3
  // the page, 4 its content, and 5 to 13 are the forms F0 to F8. Changing the order here breaks
  // the references "2 0 R" to "13 0 R" written in the texts.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"};
  std::string sForms;
  for (int i = 0; i < 9; ++i) sForms += "/F" + std::to_string(i) + " " + std::to_string(5 + i) + " 0 R ";
  objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /XObject << " +
                    sForms + ">> >> >>");
  // The length is that of "/F0 Do", six bytes. The page draws just the first form, and the nesting
  // does the rest.
  objects.push_back("<< /Length 6 >>\nstream\n/F0 Do\nendstream");
  for (int i = 0; i < 9; ++i) {
    std::string sBody;
    // F0 to F7 each draw the next form twelve times and F8 fills one rectangle, so the small file
    // asks for 12^8, about 430 million, fills. The slight scaling and shift in each "cm" puts the
    // copies of a form inside one another.
    if (i < 8) {
      for (int j = 0; j < 12; ++j) sBody += "q 0.9 0 0 0.9 1 1 cm /F" + std::to_string(i + 1) + " Do Q ";
    } else {
      sBody = "0 0 1 rg 10 10 500 500 re f";
    }
    objects.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << " + sForms +
                      ">> >> /Length " + std::to_string(sBody.size()) + " >>\nstream\n" + sBody + "\nendstream");
  }
  std::string sPdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is noted before the object is appended, as the cross-reference table needs the
    // byte where "N 0 obj" begins.
    offsets.push_back(sPdf.size());
    sPdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t nXref = sPdf.size();
  // The table has one entry more than there are objects, because entry 0 is the head of the free
  // list that PDF requires: 13 objects give "0 14", and the trailer's /Size is 14 too.
  sPdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char aLine[32];
    // A cross-reference entry must be exactly 20 bytes: ten digits, a space, five digits, a space,
    // "n", a space and the newline. The space before the newline is part of that length.
    std::snprintf(aLine, sizeof(aLine), "%010zu 00000 n \n", offset);
    sPdf += aLine;
  }
  return sPdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(nXref) + "\n%%EOF\n";
}

// A one-page PWG raster of Letter at 150 dpi in sRGB: white with a black
// band across its upper half.
void WritePwgRaster(const std::string& sPath) {
  const int nFd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  cups_raster_t* pRaster = cupsRasterOpen(nFd, CUPS_RASTER_WRITE_PWG);
  cups_page_header2_t header;
  // CUPS works out the page geometry from the size and resolution: 8.5 × 150 = 1275 pixels of 3
  // bytes make 3825 bytes a line, and 11 × 150 = 1650 lines. The loop takes both values from the
  // header, so it always writes as much as the header promises.
  cupsRasterInitPWGHeader(&header, pwgMediaForPWG("na_letter_8.5x11in"), "srgb_8", 150, 150, "one-sided", "normal");
  cupsRasterWriteHeader2(pRaster, &header);
  std::vector<unsigned char> aLine(header.cupsBytesPerLine);
  for (unsigned y = 0; y < header.cupsHeight; ++y) {
    std::fill(aLine.begin(), aLine.end(), y > 200 && y < 800 ? 0 : 255);
    cupsRasterWritePixels(pRaster, aLine.data(), header.cupsBytesPerLine);
  }
  // cupsRasterClose() ends the raster stream but does not close the descriptor it was given, hence
  // the separate close().
  cupsRasterClose(pRaster);
  close(nFd);
}

// Several documents are made from earlier ones, so the order counts: two.pdf comes from two.ps,
// both photos from photo.ps, and the truncated JPEG from photo.jpg. A Ghostscript failure ends the
// function at the assertion.
void PrinterAppTest::MakeDocuments(const ScratchDir& docs) {
  WriteFile(docs.File("two.ps"), kTwoPages);
  std::string sEight = "%!PS\n<< /PageSize [612 792] >> setpagedevice\n";
  // Eight nearly full pages give the cancel test a job that is still printing when the cancel
  // arrives.
  for (int i = 0; i < 8; ++i) sEight += "0.2 0.5 0.8 setrgbcolor 36 36 540 720 rectfill showpage\n";
  WriteFile(docs.File("eight.ps"), sEight);
  const ProcessResult pdf = RunProcess({kGhostscript, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                        "-sOutputFile=" + docs.File("two.pdf"), docs.File("two.ps")},
                                       "", docs);
  ASSERT_EQ(pdf.nExitStatus, 0) << pdf.err;
  // A small colour photo as JPEG and PNG, through Ghostscript's own writers.
  const std::string sPhoto = "%!PS\n<< /PageSize [144 96] >> setpagedevice\n"
                             "0 0 1 setrgbcolor 0 0 72 96 rectfill 1 0.5 0 setrgbcolor 72 0 72 96 rectfill showpage\n";
  WriteFile(docs.File("photo.ps"), sPhoto);
  // At 100 dpi the 144-point width becomes 200 pixels. The output name follows from the device's
  // first letter: "jpeg" gives photo.jpg and "png16m" photo.png.
  for (const char* pszDevice : {"jpeg", "png16m"}) {
    const std::string sOut = docs.File(std::string("photo.") + (pszDevice[0] == 'j' ? "jpg" : "png"));
    const ProcessResult image = RunProcess({kGhostscript, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                            std::string("-sDEVICE=") + pszDevice, "-r100", "-sOutputFile=" + sOut,
                                            docs.File("photo.ps")},
                                           "", docs);
    ASSERT_EQ(image.nExitStatus, 0) << image.err;
  }
  const std::string sJpeg = ReadFile(docs.File("photo.jpg"));
  WriteFile(docs.File("truncated.jpg"), sJpeg.substr(0, sJpeg.size() / 2));
  WritePwgRaster(docs.File("page.pwg"));
  WriteFile(docs.File("endless.pdf"), EndlessPdf());
}

TEST_F(PrinterAppTest, ShowsEveryCapabilityOverIpp) {
  // IPP leaves media-col-database out of "all", so it is asked for by name. ipptool checks the
  // EXPECT lines and shows a miss in its exit status. Margins are in hundredths of a millimetre:
  // 132 dots at 600 dpi are 558.8, hence 559 on the left, and 116 dots are 491.07, which rounded
  // up gives 492 at the top. Zero is the margin of borderless sizes.
  std::vector<std::string> lines = {
      "ATTR keyword requested-attributes all,media-col-database,ztk-resolution-supported,ztk-resolution-default,ztk-halftone-supported,"
      "ztk-halftone-default,ztk-color-matching-supported,ztk-jpeg-printing-supported,ztk-jpeg-printing-default,"
      "ztk-paper-thickness-supported,ztk-slow-drying-default,ztk-bidirectional-default,ztk-mirror-default,"
      "ztk-reverse-default,ztk-color-enhance-default,ztk-brightness-supported,ztk-brightness-default,"
      "ztk-contrast-supported,ztk-red-key-supported,ztk-green-key-supported,ztk-blue-key-supported",
      "STATUS successful-ok",
      "EXPECT printer-make-and-model OF-TYPE text WITH-VALUE \"ZTK ZTK5910R\"",
      "EXPECT document-format-supported WITH-VALUE application/pdf",
      "EXPECT document-format-supported WITH-VALUE application/postscript",
      "EXPECT document-format-supported WITH-VALUE image/jpeg",
      "EXPECT document-format-supported WITH-VALUE image/png",
      "EXPECT document-format-supported WITH-VALUE image/pwg-raster",
      "EXPECT document-format-supported WITH-VALUE image/urf",
      "EXPECT media-type-supported WITH-ALL-VALUES "
      "\"/^(stationery|stationery-inkjet|photographic-high-gloss|photographic-glossy|photographic|transparency)$/\" "
      "COUNT 6",
      "EXPECT printer-resolution-supported COUNT 4",
      "EXPECT printer-resolution-default WITH-VALUE 600dpi",
      "EXPECT print-quality-supported WITH-ALL-VALUES 3,4,5",
      "EXPECT print-color-mode-supported WITH-ALL-VALUES \"/^(color|monochrome)$/\" COUNT 2",
      "EXPECT print-color-mode-default WITH-VALUE monochrome",
      "EXPECT print-content-optimize-supported WITH-VALUE photo",
      "EXPECT copies-supported",
      "EXPECT media-left-margin-supported WITH-VALUE 0",
      "EXPECT media-left-margin-supported WITH-VALUE 559",
      "EXPECT media-top-margin-supported WITH-VALUE 492",
      "EXPECT media-default WITH-VALUE na_letter_8.5x11in",
      "EXPECT media-supported COUNT 18",
      "EXPECT ztk-resolution-supported WITH-VALUE 1200x6000dpi",
      "EXPECT ztk-resolution-default WITH-VALUE auto",
      "EXPECT ztk-halftone-supported WITH-ALL-VALUES \"/^(diffusion|dither)$/\" COUNT 2",
      "EXPECT ztk-halftone-default WITH-VALUE diffusion",
      "EXPECT ztk-color-matching-supported COUNT 3",
      "EXPECT ztk-jpeg-printing-default WITH-VALUE recommended",
      "EXPECT ztk-paper-thickness-supported COUNT 2",
      "EXPECT ztk-slow-drying-default OF-TYPE boolean WITH-VALUE false",
      "EXPECT ztk-bidirectional-default OF-TYPE boolean WITH-VALUE true",
      "EXPECT ztk-mirror-default OF-TYPE boolean WITH-VALUE false",
      "EXPECT ztk-reverse-default OF-TYPE boolean WITH-VALUE false",
      "EXPECT ztk-color-enhance-default OF-TYPE boolean WITH-VALUE false",
      "EXPECT ztk-brightness-supported OF-TYPE rangeOfInteger WITH-VALUE -128-127",
      "EXPECT ztk-brightness-default OF-TYPE integer WITH-VALUE 0",
      "EXPECT ztk-contrast-supported OF-TYPE rangeOfInteger",
      "EXPECT ztk-red-key-supported OF-TYPE rangeOfInteger",
      "EXPECT ztk-green-key-supported OF-TYPE rangeOfInteger",
      "EXPECT ztk-blue-key-supported OF-TYPE rangeOfInteger",
  };
  // Every paper, and borderless sizes as zero margins.
  for (const char* pszMedia : {"iso_a4_210x297mm", "na_letter_8.5x11in", "na_legal_8.5x14in", "oe_photo-l_3.5x5in",
                               "na_number-10_4.125x9.5in", "jpn_hagaki_100x148mm", "custom_double-postcard_200x148mm"}) {
    lines.push_back(std::string("EXPECT media-supported WITH-VALUE \"") + pszMedia + "\"");
  }
  const ProcessResult result = Ipp(IppTest("Get-Printer-Attributes", lines));
  EXPECT_EQ(result.nExitStatus, 0) << result.out;
  // Searches the printed collection for A4, 21000 × 29700 hundredths of a millimetre, with zero
  // margins. The whole piece of text must match, which ties the margins to that size; the margin
  // lists above cannot show which paper has which margin.
  EXPECT_NE(result.out.find("media-bottom-margin=0 media-left-margin=0 media-right-margin=0 media-size={x-dimension=21000 "
                            "y-dimension=29700}"),
            std::string::npos);
}

TEST_F(PrinterAppTest, PrintsEachDocumentFormatAsTheFilterWould) {
  struct Case {
    const char* pszName;
    std::string sFile;
    const char* pszFormat;
    std::vector<std::string> attrs;
    size_t nPages;
    ztk::StreamForm form;
  };
  // Print quality 3 is IPP's draft, the first entry of kResolutions (150 dpi), and keeps the
  // streams small. The page counts are pages in the printer's stream, not in the document: the
  // one-page PNG with two uncollated copies must give two.
  const std::vector<Case> cases = {
      {"two-page PDF in colour, dither", Doc("two.pdf"), "application/pdf",
       {"keyword print-color-mode color", "enum print-quality 3", "keyword ztk-halftone dither"}, 2,
       ztk::StreamForm::kRaster},
      {"PostScript", Doc("two.ps"), "application/postscript", {"enum print-quality 3"}, 2, ztk::StreamForm::kRaster},
      {"photo as JPEG on glossy paper", Doc("photo.jpg"), "image/jpeg",
       {"keyword print-color-mode color", "keyword print-content-optimize photo",
        "collection media-col {MEMBER keyword media-type photographic-high-gloss MEMBER keyword media-size-name "
        "oe_photo-l_3.5x5in}"},
       1, ztk::StreamForm::kJpeg},
      {"PNG, two uncollated copies", Doc("photo.png"), "image/png",
       {"keyword print-color-mode color", "enum print-quality 3", "integer copies 2",
        "keyword multiple-document-handling separate-documents-uncollated-copies"},
       2, ztk::StreamForm::kRaster},
      {"PWG raster", Doc("page.pwg"), "image/pwg-raster", {"enum print-quality 3"}, 1, ztk::StreamForm::kRaster},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    const std::string sStream = PrintAndCapture(c.sFile, c.pszFormat, c.attrs);
    const ztk::DecodedJob job = Decode(sStream);
    // An assertion, so a wrong count ends the test here with the case named by the trace, and the
    // loop below does not run on too few pages.
    ASSERT_EQ(job.aPages.size(), c.nPages) << Log();
    EXPECT_EQ(job.form, c.form);
    for (const ztk::DecodedPage& page : job.aPages) {
      // The two forms keep their content in different fields: raster pages have swaths, JPEG pages
      // have the image's bytes. Checking the field that fits the form catches a page that is
      // counted but empty.
      if (c.form == ztk::StreamForm::kRaster) {
        EXPECT_FALSE(page.aSwaths.empty()) << "a page without ink";
      } else {
        EXPECT_GT(page.aJpeg.size(), 100u);
      }
    }
  }
}

TEST_F(PrinterAppTest, ContentLandsWhereThePageHasIt) {
  // Letter at 150 dpi: the red square of page 1 covers 72..272 points from
  // the left and 92..292 from the top; page 2's green 72..540 and 420..720.
  const ztk::DecodedJob job = Decode(PrintAndCapture(Doc("two.pdf"), "application/pdf",
                                                     {"keyword print-color-mode color", "enum print-quality 3"}));
  ASSERT_EQ(job.aPages.size(), 2u);
  // Paper rows (150 dpi) of each page's inked swaths, from their feed position.
  for (size_t nPage = 0; nPage < 2; ++nPage) {
    const ztk::DecodedPage& page = job.aPages[nPage];
    ASSERT_FALSE(page.aSwaths.empty());
    // Feed positions count 24,000 to the inch from the printer's first dot, not from the paper's
    // edge. The 116 dots added below are that distance: 116 × 72 / 600 = 13.92 points. Content 92
    // points down the sheet would thus sit at (92 - 13.92) / 72 × 24000, about 26,027.
    const double fFirstInch = (page.aSwaths.front().nFeedPos) / 24000.0;
    // The documents measure from the bottom, the check from the top of a 792-point sheet: 792 -
    // (500 + 200) = 92 for the square and 792 - 372 = 420 for the rectangle.
    const double fTopPt = nPage == 0 ? 92 : 420;
    // The first swath with ink starts at the content's top edge, give or take
    // one swath (93 or 94 rows at 150 dpi are 0.63 inch).
    EXPECT_NEAR(fFirstInch * 72.0 + 116 * 72.0 / 600.0, fTopPt, 50.0) << "page " << nPage + 1;
  }
}

TEST_F(PrinterAppTest, DocumentsThatCannotPrintStopTheirJobOnly) {
  struct Case {
    const char* pszName;
    std::string sFile;
    const char* pszFormat;
    const char* pszReason;
    const char* pszMessage;
  };
  WriteFile(Doc("read.ps"), "%!PS\n(/etc/passwd) (r) file 100 string readstring pop pop 0 0 10 10 rectfill showpage\n");
  // Lies in the server's scratch folder but outside its TMPDIR; the next document tries the TMPDIR
  // itself. The two need separate cases because an interpreter may treat its temporary folder
  // differently from other places.
  const std::string sForbidden = Server().dir.File("written-by-document");
  WriteFile(Doc("write.ps"), "%!PS\n(" + sForbidden + ") (w) file dup (x) writestring closefile showpage\n");
  WriteFile(Doc("tmpwrite.ps"), "%!PS\n(" + Server().dir.File("tmp/written") + ") (w) file dup (x) writestring closefile showpage\n");
  // A PNG that claims 100,000 × 100,000 pixels.
  std::string sPng = ReadFile(Doc("photo.png"));
  // A PNG starts with an 8-byte signature, then the header chunk's length and type of 4 bytes
  // each, so the width is at byte 16 and the height at byte 20. Both are big-endian, which htonl()
  // produces.
  const uint32_t nHuge = htonl(100000);
  sPng.replace(16, 4, reinterpret_cast<const char*>(&nHuge), 4);
  sPng.replace(20, 4, reinterpret_cast<const char*>(&nHuge), 4);
  WriteFile(Doc("huge.png"), sPng);
  const std::vector<Case> cases = {
      {"truncated JPEG", Doc("truncated.jpg"), "image/jpeg", "document-format-error", "damaged"},
      {"PNG of 100,000 x 100,000 pixels", Doc("huge.png"), "image/png", "document-format-error", ""},
      {"PDF page that never finishes", Doc("endless.pdf"), "application/pdf", "document-unprintable-error",
       "longer than 4 seconds"},
      {"PostScript reading a file", Doc("read.ps"), "application/postscript", "document-format-error",
       "invalidfileaccess"},
      {"PostScript writing a file", Doc("write.ps"), "application/postscript", "document-format-error",
       "invalidfileaccess"},
      {"PostScript writing into the server's temporary folder", Doc("tmpwrite.ps"), "application/postscript",
       "document-format-error", "invalidfileaccess"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    const auto start = std::chrono::steady_clock::now();
    const std::string sState = WaitForJob(Print(c.sFile, c.pszFormat, {"enum print-quality 3"}));
    EXPECT_NE(sState.find("job-state (enum) = aborted"), std::string::npos) << sState << Log();
    EXPECT_NE(sState.find(c.pszReason), std::string::npos) << sState;
    // An empty pszMessage matches every text, since find("") returns 0; such a case checks the
    // state and the reason alone.
    EXPECT_NE(sState.find(c.pszMessage), std::string::npos) << sState;
    // Well below the minute WaitForJob() allows, so a job that is merely waited out does not pass.
    // The never-ending page has its limit of 4 seconds plus the time to end the job.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  }
  // An aborted job alone would not prove that nothing was written, so the files themselves are
  // looked for.
  EXPECT_FALSE(fs::exists(sForbidden));
  EXPECT_FALSE(fs::exists(Server().dir.File("tmp/written")));
  // The server goes on: the next job prints.
  EXPECT_EQ(Decode(PrintAndCapture(Doc("page.pwg"), "image/pwg-raster", {"enum print-quality 3"})).aPages.size(), 1u);
}

TEST_F(PrinterAppTest, CancelStopsTheFilterAndFreesTheDevice) {
  // Must be set before the job is sent, because the small read buffer is chosen when the
  // connection is accepted. A device reading at full speed could take all eight pages before the
  // cancel arrives.
  Device().SetSlow(true);
  const size_t nBefore = Device().Connections();
  const int nJob = Print(Doc("eight.ps"), "application/postscript", {"keyword print-color-mode color"});
  // The connection count is tested first: until a new connection exists, Latest() still returns
  // the previous job's stream, which may well be longer than 100,000 bytes. The wait for data
  // makes sure that the cancel hits a page under way.
  for (int i = 0; i < 300 && (Device().Connections() == nBefore || Device().Latest().size() < 100000); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  const ProcessResult cancel =
      Ipp(IppTest("Cancel-Job", {"ATTR integer job-id " + std::to_string(nJob), "STATUS successful-ok"}));
  EXPECT_EQ(cancel.nExitStatus, 0) << cancel.out;
  // Full speed again once the cancel is accepted, so that what is still in the connection drains
  // quickly and later tests do not meet a slow device.
  Device().SetSlow(false);
  const std::string sState = WaitForJob(nJob);
  EXPECT_NE(sState.find("job-state (enum) = canceled"), std::string::npos) << sState << Log();
  // The page under way ended at once with its form feed, and nothing came
  // after it: a cancelled job sends no end of job.
  const std::string sStream = Device().Latest();
  // Calls the decoder directly, because Decode() counts an error as a failure and here one is
  // expected. The error must lie exactly at the stream's end: everything before it was read as
  // valid, and just the end of job is absent.
  const ztk::DecodeResult result = ztk::DecodeStream({reinterpret_cast<const uint8_t*>(sStream.data()), sStream.size()});
  ASSERT_TRUE(result.error.has_value());
  EXPECT_NE(result.error->sReason.find("without the end of job"), std::string::npos) << ztk::FormatError(*result.error);
  EXPECT_EQ(result.error->nOffset, sStream.size());
  ASSERT_GE(result.job.aPages.size(), 1u);
  EXPECT_LT(result.job.aPages.size(), 8u);
  EXPECT_EQ(sStream.back(), '\x0C');
  // The device is free for the next job.
  EXPECT_EQ(Decode(PrintAndCapture(Doc("page.pwg"), "image/pwg-raster", {"enum print-quality 3"})).aPages.size(), 1u);
}

TEST_F(PrinterAppTest, PrintsFromACupsQueueMadeWithEverywhere) {
  // Checked here and not in the suite's setup, since no other test uses these programs and the
  // rest can run without them.
  for (const char* pszTool : {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lp", "/usr/bin/lpstat",
                              "/usr/lib/cups/backend/ipp"}) {
    if (access(pszTool, X_OK) != 0) GTEST_SKIP() << pszTool << " is missing (scripts/deps.sh installs it)";
  }
  PrivateCupsd cupsd;
  cupsd.Configure({});
  if (!cupsd.Start()) GTEST_SKIP() << "no private cupsd could start here";
  // With the model "everywhere", lpadmin asks the printer for its attributes over IPP and builds
  // the queue from them, so this step already depends on the capabilities the application reports.
  const ProcessResult added = cupsd.Client({"lpadmin", "-p", "ztkipp", "-E", "-v", Server().Uri(), "-m", "everywhere"});
  ASSERT_EQ(added.nExitStatus, 0) << added.err << cupsd.ErrorLog().substr(0, 3000);
  ASSERT_TRUE(cupsd.WaitForLog("Printer \"ztkipp\" is now available.")) << Tail(cupsd.ErrorLog());
  const size_t nBefore = Device().Connections();
  const ProcessResult sent = cupsd.Client({"lp", "-d", "ztkipp", "-o", "print-color-mode=color", "-o",
                                           "print-quality=3", Doc("two.pdf")});
  ASSERT_EQ(sent.nExitStatus, 0) << sent.err;
  cupsd.WaitIdle("ztkipp");
  // An idle CUPS queue does not mean that the printer has everything, because the application
  // passes the job on by itself. The loop waits, for up to a minute, until a new connection has
  // appeared and been closed again.
  for (int i = 0; i < 600 && (Device().Connections() == nBefore || Device().Open()); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_GT(Device().Connections(), nBefore) << Tail(cupsd.ErrorLog()) << Log();
  const ztk::DecodedJob job = Decode(Device().Latest());
  EXPECT_EQ(job.aPages.size(), 2u);
  EXPECT_EQ(job.form, ztk::StreamForm::kRaster);
}

TEST_F(PrinterAppTest, ADroppedConnectionStopsTheJobWithItsReason) {
  // Armed before the job is sent, so it applies to that job's connection; Serve() clears it
  // afterwards, and the following tests get an undisturbed device.
  Device().DropAfter(20000);
  const std::string sState = WaitForJob(Print(Doc("two.pdf"), "application/pdf", {"enum print-quality 3"}));
  EXPECT_NE(sState.find("job-state (enum) = aborted"), std::string::npos) << sState << Log();
  EXPECT_NE(sState.find("connection to the printer was lost"), std::string::npos) << sState;
  // The job keeps its document and the web interface offers to print it again.
  const ProcessResult page = Server().Run({"curl", "-s", Server().Http("/ztk/jobs")});
  EXPECT_NE(page.out.find("Reprint"), std::string::npos) << page.out.substr(0, 3000);
}

TEST_F(PrinterAppTest, WebInterfaceShowsJobsAndTheirPreviews) {
  PrintAndCapture(Doc("two.pdf"), "application/pdf", {"keyword print-color-mode color", "enum print-quality 3"});
  const ProcessResult list = Server().Run({"curl", "-sf", Server().Http("/ztk-previews?printer=1")});
  ASSERT_EQ(list.nExitStatus, 0);
  std::smatch match;
  // Takes the first job link of the list. The checks below need it to be the two-page job just
  // printed: they look for a second page and for the raster form.
  ASSERT_TRUE(std::regex_search(list.out, match, std::regex("job=([0-9]+)\">")));
  const std::string sJob = match[1];
  const ProcessResult page = Server().Run({"curl", "-sf", Server().Http("/ztk-previews?printer=1&job=" + sJob)});
  EXPECT_NE(page.out.find("page=2"), std::string::npos) << page.out;
  // The job names no halftone, so the printer's default must be diffusion at this point. The
  // restart test changes that default and sets it back for this reason.
  EXPECT_NE(page.out.find("halftone: error diffusion"), std::string::npos) << page.out;
  EXPECT_NE(page.out.find("form: raster"), std::string::npos);
  const ProcessResult image = Server().Run(
      {"curl", "-sf", "-o", Server().dir.File("page.png"), Server().Http("/ztk-preview-image?printer=1&job=" + sJob + "&page=1")});
  EXPECT_EQ(image.nExitStatus, 0);
  // A PNG file begins with the byte 0x89 followed by the letters "PNG", so the comparison starts
  // at the second byte.
  EXPECT_EQ(ReadFile(Server().dir.File("page.png")).substr(1, 3), "PNG");
  // The printer's page links to its previews, and its defaults page offers
  // the printer's own settings.
  EXPECT_NE(Server().Run({"curl", "-sf", Server().Http("/ztk")}).out.find("/ztk-previews?printer=1"), std::string::npos);
  const std::string sDefaults = Server().Run({"curl", "-sf", Server().Http("/ztk/printing")}).out;
  for (const char* pszName : {"ztk-halftone", "ztk-resolution", "ztk-mirror", "ztk-brightness", "ztk-blue-key"}) {
    EXPECT_NE(sDefaults.find(std::string("name=\"") + pszName + "\""), std::string::npos) << pszName;
  }
  // With -f, curl returns a failure for HTTP errors of 400 and above, so its exit status is enough
  // to check that each page is served.
  for (const char* pszPath : {"/", "/ztk", "/ztk/jobs", "/ztk/printing"}) {
    EXPECT_EQ(Server().Run({"curl", "-sf", "-o", "/dev/null", Server().Http(pszPath)}).nExitStatus, 0) << pszPath;
  }
  // Bad queries are refused, not guessed at.
  EXPECT_NE(Server().Run({"curl", "-sf", Server().Http("/ztk-preview-image?printer=1&job=../../etc&page=1")}).nExitStatus, 0);
}

TEST_F(PrinterAppTest, ListensOnlyWhereToldAndLeavesNoJobFiles) {
  // Every listening socket of the server's port is on loopback.
  char aPort[8];
  // The kernel's tables show ports as four upper-case hex digits after a colon; port 8000 would be
  // ":1F40".
  std::snprintf(aPort, sizeof(aPort), ":%04X", Server().nPort);
  for (const char* pszTable : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream table(ReadFile(pszTable));
    for (std::string sLine; std::getline(table, sLine);) {
      std::istringstream fields(sLine);
      std::string sSlot, sLocal, sRemote, sState;
      fields >> sSlot >> sLocal >> sRemote >> sState;
      // State "0A" is a listening socket. Connections in other states are passed over, as are
      // sockets on other ports.
      if (sState != "0A" || sLocal.find(aPort) == std::string::npos) continue;
      EXPECT_TRUE(sLocal.rfind("0100007F:", 0) == 0 || sLocal.rfind("00000000000000000000000001000000:", 0) == 0)
          << pszTable << ": " << sLocal;
    }
  }
  // Jobs keep no private folder once they have ended.
  for (const auto& entry : fs::directory_iterator(Server().dir.File("tmp"))) {
    EXPECT_EQ(entry.path().filename().string().rfind("ztk-job-", 0), std::string::npos) << entry.path();
  }
}

TEST_F(PrinterAppTest, PrintersAndDefaultsSurviveARestart) {
  const ProcessResult set = Ipp(IppTest("Set-Printer-Attributes", {"GROUP printer-attributes-tag",
                                                                  "ATTR keyword ztk-halftone-default dither",
                                                                  "STATUS successful-ok"}));
  ASSERT_EQ(set.nExitStatus, 0) << set.out;
  // Stop() waits for the server's exit and the scratch folder stays, so the new process can learn
  // of the changed default only from what the old one saved.
  Server().Stop();
  ASSERT_TRUE(Server().Start()) << Log();
  const ProcessResult get = Ipp(IppTest("Get-Printer-Attributes",
                                        {"ATTR keyword requested-attributes ztk-halftone-default,printer-name",
                                         "STATUS successful-ok", "EXPECT ztk-halftone-default WITH-VALUE dither"}));
  EXPECT_EQ(get.nExitStatus, 0) << get.out;
  // A job without the attribute takes the queue's default.
  PrintAndCapture(Doc("page.pwg"), "image/pwg-raster", {"enum print-quality 3"});
  // The log may have been rotated to log.O meanwhile.
  const std::string sLog = ReadFile(Server().dir.File("log.O")) + ReadFile(Server().dir.File("log"));
  const size_t nLast = sLog.rfind("ztkfilter settings:");
  ASSERT_NE(nLast, std::string::npos);
  // The search is limited to that one line, so a setting logged for another job cannot satisfy it.
  // The space before "HalfTone" makes it match a whole key and not the end of a longer one.
  EXPECT_NE(sLog.substr(nLast, sLog.find('\n', nLast) - nLast).find(" HalfTone=Dither"), std::string::npos);
  // Puts the default back for the other tests, which share this server and its state.
  const ProcessResult reset = Ipp(IppTest("Set-Printer-Attributes", {"GROUP printer-attributes-tag",
                                                                    "ATTR keyword ztk-halftone-default diffusion",
                                                                    "STATUS successful-ok"}));
  EXPECT_EQ(reset.nExitStatus, 0);
}

}  // namespace
}  // namespace ztktest
