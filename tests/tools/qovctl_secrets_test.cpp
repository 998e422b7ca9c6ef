// What a bundle shows of configuration files.
#include "tools/qovctl/secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qov::ctl {
namespace {

struct Row {
  std::string file;
  std::string shown;
};

/// Also: a line stays a line, and nothing is left of what the tables call a secret.
void showsRows(const std::vector<Row>& rows, std::string (*of)(std::string_view)) {
  for (const Row& row : rows) {
    const std::string shown = of(row.file);
    EXPECT_EQ(shown, row.shown);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'),
              std::count(row.file.begin(), row.file.end(), '\n'))
        << row.file;
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
  }
}

TEST(SecretsOfIni, AreValuesOfKeysThatLookLikeThem) {
  showsRows(
      {
          {"Password=hunter2\n", "Password=***\n"},
          {"PASSWD = hunter2\r\n", "PASSWD = ***\r\n"},
          {"  db.passphrase=\"hunter2 ; x\"", "  db.passphrase=***"},
          {"DbPwd=hunter2\n", "DbPwd=***\n"},
          {"pw=hunter2\n", "pw=***\n"},
          {"Client_Secret=hunter2=\n", "Client_Secret=***\n"},
          {"ApiToken=hunter2\n", "ApiToken=***\n"},
          {"KeyFile=/etc/hunter2\n", "KeyFile=***\n"},
          {"Private=hunter2\n", "Private=***\n"},
          {"Credentials=hunter2\n", "Credentials=***\n"},
          {"Authorization=Basic hunter2\n", "Authorization=***\n"},
          {"Cookie=hunter2\n", "Cookie=***\n"},
          {"Community=hunter2\n", "Community=***\n"},
          {"WifiPsk=hunter2\n", "WifiPsk=***\n"},
          {"SSK=hunter2\n", "SSK=***\n"},
          {"Header=Bearer hunter2\n", "Header=***\n"},
          {"Command=login --password hunter2\n", "Command=***\n"},
          {"the password hunter2 is = x\n", "***\n"},
      },
      &withoutSecretsOfIni);
}

TEST(SecretsOfIni, AreNotWhatElseAFileHas) {
  const std::string file =
      "; of the agent\n\n[QOV_GLOBAL]\nPROC_PID=7\r\n[LOG_CFG]\nSendTerminal=0\nChkInterval=600\n"
      "LogFileMaxSize=10240\nLogFileMaxCnt=3\nLogLevel=2\nLogFold=1\nLogJson=0\nLogEscape=1\n"
      "[MMT]\nMMT_ADDR=[::1]:19001\n[STATUS]\nModuleId=250\nSocket=/run/a.sock\nMode=0660\n"
      "Owner=daemon\nGroup=ops\nClientSeconds=10\nMetricsFile=/var/a.prom\n#Url=http://host/a?b=c\n"
      "Password=\nSecret=  \n;\n  # \n[]\n";
  EXPECT_EQ(withoutSecretsOfIni(file), file);
}

TEST(SecretsOfIni, AreWhatASectionOfSuchANameHas) {
  showsRows(
      {
          {"[CREDENTIALS] hunter2\nfirst=hunter2\n; hunter2\n[]\nx=hunter2\n[A]\nx=1\n",
           "[CREDENTIALS] ***\nfirst=***\n; ***\n[]\nx=***\n[A]\nx=1\n"},
          {";[Auth]\n;first=hunter2\n[A]\n;first=1\n", ";***\n;first=***\n[A]\n;first=1\n"},
          {"[Auth\nfirst=hunter2\n[A]\nx=1\n", "***\nfirst=***\n[A]\nx=1\n"},
          {"[passwords]\n[/]\nx=hunter2\n[\\/\\]\nx=hunter2\n",
           "[passwords]\n[/]\nx=***\n[\\/\\]\nx=***\n"},
          {"c=-----BEGIN\n[passwords]\n;-----END\nx=hunter2\n", "***\n***\n***\nx=***\n"},
          {std::string("[passwords]\n[]\0]\nx=hunter2\n", 27),
           std::string("[passwords]\n[]***\nx=***\n")},
          {"[Credentials]\n[typo\nx=hunter2\n", "[Credentials]\n***\nx=***\n"},
          {"\xEF\xBB\xBF[Auth]\nx=hunter2\n", "\xEF\xBB\xBF[Auth]\nx=***\n"},
          {"[DB] ; Password=hunter2 [old]\nx=hunter2\n", "[DB] ***\nx=***\n"},
          {"[A] user:hunter2@x]\n", "[A] ***\n"},
          {"[]] credentials]\nx=hunter2\n", "[]***\nx=***\n"},
          {"[A]\rPassword=hunter2\r[B]", "[A]\r***"},
          {"[me:hunter2@host]\n", "***@host]\n"},
      },
      &withoutSecretsOfIni);
}

// An agent reads lines of 4095 bytes; the rest of a longer one is a line of its own.
TEST(SecretsOfIni, AreWhatASectionHasThatBeginsWithinALongLine) {
  const auto lineOf = [](const std::string& begin, char fill) {
    return begin + std::string(4095 - begin.size(), fill) + "[Credentials]\n";
  };
  const std::vector<std::string> files{
      "[A]\n" + lineOf(";", 'x') + "a=hunter2\n",
      "[A]\n" + lineOf(";", ';') + "a=hunter2\n",
      "[A]\n" + lineOf("Url=", 'x') + "a=hunter2\n",
      "[A]\n" + lineOf(";-----BEGIN", 'x') + ";-----END\na=hunter2\n",
      "[Credentials]\n[]" + std::string(4093, 'p') + "x=1]\na=hunter2\n",
  };
  for (const std::string& file : files) {
    const std::string shown = withoutSecretsOfIni(file);
    EXPECT_NE(shown.find("\na=***\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
  }
}

TEST(SecretsOfIni, AreInCommentsToo) {
  showsRows(
      {
          {";Password=hunter2\n", ";Password=***\n"},
          {"  # Token = hunter2\n", "  # Token = ***\n"},
          {"; the old password was hunter2\n", "; ***\n"},
          {"; a=b, passwd=hunter2\n", "; a=***\n"},
          {"#http://me:hunter2@host/\n", "#http://***@host/\n"},
          {";-----BEGIN RSA-----\n;hunter2\n\n-----END RSA-----\nx=1\n", "***\n***\n\n***\nx=1\n"},
          {"-----BEGIN A-----\n-----END A----------BEGIN B-----\n;hunter2\n-----END B-----\nx=1\n",
           "***\n***\n***\n***\nx=1\n"},
          {";-----BEGIN A----------END A-----\n;x=1\n", "***\n;x=1\n"},
      },
      &withoutSecretsOfIni);
}

TEST(SecretsOfIni, AreLinesThatAreNone) {
  showsRows(
      {
          {"Password=\nhunter2\nx=1\n", "Password=\n***\nx=1\n"},
          {"\xEF\xBB\xBF[A]\nx=1\n", "\xEF\xBB\xBF[A]\nx=1\n"},
          {"\xEF\xBB\xBF\xEF\xBB\xBF[Key=hunter2]\n", "\xEF\xBB\xBF***\n"},
          {"http://me:hunter2@host/?q=1\n", "***\n"},
          {"me:hunter2@host = x\n", "***\n"},
          {"Password\n=hunter2\n", "***\n***\n"},
          {"[Auth]\n=hun\nhunter2=\n", "[Auth]\n***\n***\n"},
          {"x=1\n  hunter2\n  hunter2==\n  hunter2=\nhunter2==\n",
           "x=1\n  ***\n  ***\n  ***\n***\n"},
          {"x=hun\nter2\nhunter2=\ny=\n", "x=hun\n***\n***\ny=\n"},
          {"Password=hun\nhunter2=\ny=\n", "Password=***\n***\ny=\n"},
          {"Password=hun\n\n; a\n#b=1\nhunter2=\ny=\n", "Password=***\n\n; a\n#b=1\n***\ny=\n"},
          {"x=hun\nter2\n; a\nhunter2=\ny=\n", "x=hun\n***\n; a\n***\ny=\n"},
          {";Password=hun\n;hunter2=\n", ";Password=***\n;***\n"},
          {"Password=hun\n[A]\ny=\n", "Password=***\n[A]\ny=\n"},
          {"Password=hun\nx=1\ny=\n", "Password=***\nx=1\ny=\n"},
          {std::string("h\0u\0n\0=\0\0x\0", 11), "***"},
          {"hunter2", "***"},
          {"", ""},
      },
      &withoutSecretsOfIni);
}

TEST(SecretsOfIni, AreUsersOfAddresses) {
  showsRows(
      {
          {"Url=http://me:hunter2@host:80/a\n", "Url=http://***@host:80/a\n"},
          {"Url=https://hunter2@host\n", "Url=https://***@host\n"},
          {"Url=\"amqp://me:hun@ter2@host\"\n", "Url=\"amqp://***@host\"\n"},
          {"Peer=me:hunter2@host\n", "Peer=***@host\n"},
          {"Peer=hunter2:x://y@host\n", "Peer=***@host\n"},
          {"Urls=http://a/, http://me:hunter2@b/\n", "Urls=http://***@b/\n"},
          {"Urls=me:hunter2@a, http://me:hunter2@b/\n", "Urls=***@b/\n"},
          {"Url=http://host/?token=hunter2\n", "Url=***\n"},
          {"Peer=hunter2@host\n", "Peer=***@host\n"},
      },
      &withoutSecretsOfIni);
}

/// In a device configuration, as its first device.
std::string inDevice(const std::string& text) {
  return "<AgentConfig>\n<D>\n<Device DeviceDesc=\"a\">\n" + text +
         "\n</Device>\n</D>\n</AgentConfig>\n";
}

void showsItems(std::vector<Row> rows) {
  for (Row& row : rows) {
    row = {inDevice(row.file), inDevice(row.shown)};
  }
  showsRows(rows, &withoutSecretsOfXml);
}

TEST(SecretsOfXml, AreValuesOfItemsThatLookLikeThem) {
  showsItems({
      {"<I Key=\"Password\" Value=\"hunter2\"/>", "<I Key=\"Password\" Value=\"***\"/>"},
      {"<I Value='hunter2' Key='ApiKey' />", "<I Value='***' Key='ApiKey' />"},
      {"<I\n Key=\"token\"\n Value=\"a<b>/\nhunter2\"/>",
       "<I\n Key=\"token\"\n Value=\"***\n***\"/>"},
      {"<I Key=Psk Value=hunter2/>", "<I Key=Psk Value=***/>"},
      {"<I Key=\"Secret\" Value=\"\"/>", "<I Key=\"Secret\" Value=\"\"/>"},
      {"<I Key=\"P&#97;ssword\" Value=\"hunter2\"/>", "<I Key=\"***\" Value=\"***\"/>"},
      {"<I Key=\"Pa&ssword\" Value=\"hunter2\"/>", "<I Key=\"***\" Value=\"***\"/>"},
      {"<I Key=\"my password hunter2\" Value=\"1\"/>", "<I Key=\"***\" Value=\"***\"/>"},
      {"<I Key=\"Mode\" Value=\"auth hunter2\"/>", "<I Key=\"Mode\" Value=\"***\"/>"},
      {"<I Password=\"hunter2\"/>", "<I Password=\"***\"/>"},
      {"<Cipher Key=\"hunter2\"/>", "<Cipher Key=\"***\"/>"},
      {"<Credential Key=\"a\" Value=\"hunter2\"/>", "<Credential Key=\"a\" Value=\"***\"/>"},
      {"<I Key=\"Url\" Value=\"http://me:hunter2@host/\"/>",
       "<I Key=\"Url\" Value=\"http://***@host/\"/>"},
      {"<I Key=\"Url\" Value=\"http://me:hunter2\n@host/\"/>",
       "<I Key=\"Url\" Value=\"***\n***\"/>"},
      {"<I>hunter2\n hunter2</I>", "<I>***\n ***</I>"},
  });
}

TEST(SecretsOfXml, AreNotWhatElseAFileHas) {
  const std::string file =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- of R&D routers -->\n"
      "<?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?>\n" +
      inDevice(
          "<ConfigItem Key=\"PeriodMs\" Value=\"1000\"/>\n<ConfigItem Key='a b' Value='x > y'>\n"
          "<ConfigItem Key='c' Value='Geb\xE4ude &amp; &lt;1>'/>"
          "</ConfigItem >\n<!-- <ConfigItem Key=\"PeriodMs\" Value=\"1\"/> -->");
  EXPECT_EQ(withoutSecretsOfXml(file), file);
}

TEST(SecretsOfXml, AreWhatStandsInAnElementOfSuchAName) {
  showsItems({
      {"<Auth>\n<I Key=\"a\" Value=\"hunter2\"/><!-- hunter2 -->\n</Auth>\n<I Value=\"1\"/>",
       "<Auth>\n<I Key=\"a\" Value=\"***\"/><!-- ***-->\n</Auth>\n<I Value=\"1\"/>"},
      {"<D DeviceDesc=\"keypad\"><I><J Value=\"hunter2\"/></I></D><I Value=\"1\"/>",
       "<D DeviceDesc=\"keypad\"><I><J Value=\"***\"/></I></D><I Value=\"1\"/>"},
  });
}

TEST(SecretsOfXml, AreInCommentsToo) {
  showsItems({
      {"<!-- <I Key=\"Password\" Value=\"hunter2\"/> -->",
       "<!-- <I Key=\"Password\" Value=\"***\"/> -->"},
      {"<!--\nthe password\nis hunter2 -->", "<!--\n***\n***-->"},
      {"<!-- see http://me:hunter2@host\nand more -->", "<!-- see http://***@host\nand more -->"},
      {"<!-- < hunter2 -->", "<!-- ***-->"},
      {"<!-- was: <I Key=\"P&#97;ssword\" Value=\"hunter2\"/> -->", "<!-- ***-->"},
  });
}

TEST(SecretsOfXml, AreAllBehindWhatTinyXmlReadsOtherwise) {
  showsRows(
      {
          {"<1 a=\"><Auth DeviceDesc='d'>\"/><I Value=\"hunter2\"/></Auth>", "***"},
          {"<Auth>&#</Auth><J x=\"#65;\"/><I Value=\"hunter2\"/></Auth>", "<Auth>******"},
          {"<?xml?><Auth>\xE9</Auth><I Value=\"hunter2\"/></Auth>", "<?xml?><Auth>******"},
          {"<?xml?><Auth>\xE9\r\n</Auth><I Value=\"hunter2\"/></Auth>", "<?xml?><Auth>***\r\n***"},
          {"<?xml?><I Key=\"Password\xE9\"/><J x=\" Value='hunter2' y=\"/>", "<?xml?>***"},
          {"<?xml a=\"b version=\"?><X y=\"><Auth>\"/><I Value=\"hunter2\"/></Auth>", "***"},
      },
      &withoutSecretsOfXml);
}

TEST(SecretsOfXml, AreAllBehindWhatIsNotWellFormed) {
  showsRows(
      {
          {"<A>\n<I Key=\"Password Value=\"hunter2\"/>\n<B/>\n", "<A>\n***\n***\n"},
          {"<A>\n<Auth>\n</A>\n<I Value=\"hunter2\"/>\n", "<A>\n<Auth>\n***\n***\n"},
          {"<A x=\"1\"y=\"hunter2\"/>", "***"},
          {"<A x=\"hunter2", "***"},
          {"<A x/>hunter2", "***"},
          {"<me:hunter2@host/>", "***"},
          {"<?note a=\"http://me:hunter2\n@host\"?>", "***\n***"},
          {"<A me:hunter2@host=\"1\"/>", "***"},
          {"<!-- hunter2", "***"},
          {"<A/><![CDATA[\nhunter2]]>", "<A/>***\n***"},
          {"<?xml key=\"hunter2\"?><A/>", "***"},
          {"<?xml version=\"?><a b=\"><x pass=\" hunter2=\"/>\" />", "***"},
          {"<Auth><?hunter2?></Auth>", "<Auth>***"},
          {"<?xml version=\"1.0\">\n<A>hunter2</A><?a?>", "***\n***"},
          {"</A>hunter2", "***"},
          {"hunter2", "***"},
          {"<", "***"},
          {"", ""},
      },
      &withoutSecretsOfXml);
}

}  // namespace
}  // namespace qov::ctl
