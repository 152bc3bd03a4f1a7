#pragma once
// The database setup dialog: where the membership database is (server, port, database name,
// user, password), saved to section Database of Config.xml with the password DES-encrypted, the
// test of the saved settings, and the creation of the database by running an SQL script against
// the server.
//
// The server field also takes "host:port" ("[v6 address]:port" for an IPv6 address): the port
// goes into the port field when the settings are saved or used.
//
// The dialog reads the section selected last (Database, selected by the connection registry just
// before it opens the dialog). User-interface thread only; the script run lets pending events be
// processed, so timer handlers may run meanwhile.

#include <optional>
#include <string>
#include <utility>

namespace ab {

class Ui;
class TConfigFile;

class TfrmDBConfig {
 public:
  enum class Result { kNone, kOk, kCancel };

  // The outcome of a connection made with the saved settings.
  struct ConnectionCheck {
    bool ok = false;
    std::string message;  // the client library's or the server's words when not ok
    unsigned code = 0;    // the client or server error number when not ok
  };

  TfrmDBConfig(Ui& ui, TConfigFile& config);

  // Fills the fields from the selected section. A stored password that cannot be decrypted
  // leaves the password field empty, sets storedPasswordUnreadable and logs a warning.
  void FormShow();
  // Saves the fields (the password encrypted, also when empty; the port as a number) and closes
  // with OK. A port that is no whole number from 1 to 65535 is shown as an error and nothing is
  // saved (the dialog stays open).
  void btnOkClick();
  // btnOkClick, then the test of the saved settings. When the database cannot be reached with
  // them the operator is told why (the settings stay saved) and chooses: OK goes back to the
  // fields (the dialog stays open), Cancel closes the dialog with OK.
  void SaveAndTest();
  // Connects as the connection registry would with the settings now in Config.xml (selecting
  // section Database), and closes the connection again.
  ConnectionCheck TestConnection();
  void btnCancelClick();
  // Chooses a script, confirms the database name of its first USE statement, runs it over a
  // utf8 connection without database and, when it ran through, saves and closes with OK. A
  // failure is shown and leaves the dialog open.
  void btnTestClick();
  // Runs the creation with an already chosen script (the file chooser's part of btnTestClick).
  void CreateFromScript(const std::string& path);
  // F1.
  void ShowHelp();

  // The database name of the script's first "USE `" statement: from right after it to right
  // before the next "`;", looked for only within the 100 characters after the start; "" when
  // there is none.
  static std::string ScriptDatabaseName(const std::string& script);
  // Splits a "host:port" or "[address]:port" server text into its host and port texts; a text
  // without a port (an IPv6 address with its colons among them) gives itself and "".
  static std::pair<std::string, std::string> SplitServer(const std::string& text);
  // A port text as a port: a whole number from 1 to 65535, else nullopt.
  static std::optional<unsigned> ParsePort(const std::string& text);
  // Moves a port given in the server field into the port field; false when the port field then
  // holds no valid port.
  bool TakePortFromServer();

  // Controls.
  std::string cbbServer;
  std::string edtPort;
  std::string edtDBName;
  std::string edtUserName;
  std::string edtPassword;
  bool pb1Visible = false;
  int pb1Position = 0;
  int pb1Max = 100;
  Result modalResult = Result::kNone;
  bool storedPasswordUnreadable = false;

 private:
  Ui& ui_;
  TConfigFile& config_;
};

}  // namespace ab
