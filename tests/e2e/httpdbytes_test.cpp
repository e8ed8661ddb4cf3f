// What a run did not change keeps its bytes: an httpd.ini that the admin
// edited (a comment, the keys in the admin's order, a key of the admin's
// own) through a repair and a kept-settings upgrade of a 6.1 installation,
// with the built setup.exe on fresh machines. A run that finds every port
// there already writes nothing; one that must change a port rewrites the
// file; a run that fails (a package that cannot be read), whose rollback
// follows, leaves the file byte for byte as it was.
#include "installexe.h"

namespace {

class HttpdBytes : public InstallExe {};

TEST_F(HttpdBytes, AnEditedHttpdIniKeepsItsBytesUnlessAPortMustChange) {
    const std::string adminsOwn = "; the admin's ports\r\n[httpd settings]\r\nSSLPortNumber=";
    struct Case {
        const char* why;
        std::vector<std::string> installed;  // the first installation's options
        bool as61;                           // VERSION then names 6.1
        std::string edited;
        std::string written;  // after a run that succeeded; "": the edited bytes
    };
    const Case cases[] = {
        {"a repair", {"-s", "-p", "9000", "-o", "9443"}, false,
         adminsOwn + "9443\r\n; the web port\r\nPortNumber = 9000\r\nAdminNote=keep\r\n", ""},
        {"a kept-settings upgrade of 6.1", {"-s", "-p", "8100"}, true,
         adminsOwn + "8443\r\n; the web port\r\nPortNumber = 8100\r\nAdminNote=keep\r\n", ""},
        {"a kept-settings upgrade of 6.1 without an SSL port", {"-s", "-p", "8100"}, true,
         "; the admin's port\r\n[httpd settings]\r\nportnumber = 8100\r\nAdminNote=keep\r\n",
         "[httpd settings]\r\nAdminNote=keep\r\nportnumber=8100\r\nSSLPortNumber=8443\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        for (bool fails : {false, true}) {
            SCOPED_TRACE(fails ? "the run fails" : "the run succeeds");
            FreshMachine();
            ASSERT_EQ(0, Setup(c.installed).exitCode);
            if (c.as61) Put(kDir + "\\VERSION", "[version]\r\ncurrent=6.1\r\nmajor=6\r\nminor=1\r\n");
            Put(kDir + "\\httpd.ini", c.edited);
            fs::remove(Host(kDir + "\\tsyinstall.log"));
            if (fails) BreakUpgrade();
            ASSERT_EQ(0, Setup({"-s"}).exitCode);
            const std::string log = Exists(kDir + "\\tsyinstall.log") ? Log(kDir) : TempLog();
            EXPECT_EQ(!fails, log.find(CatalogueText("en", "SID_INSTALL_SUCCESS")) != std::string::npos) << log;
            const bool rewritten = !fails && !c.written.empty();
            EXPECT_EQ(rewritten ? c.written : c.edited, Read(kDir + "\\httpd.ini")) << log;
        }
    }
}

}  // namespace
