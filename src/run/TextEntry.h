#pragma once
// The texts a run shows, named by their entries in the text catalogue (the wording in
// the comments is the English row). The catalogue itself, and so the language, is the
// business of whoever shows them.

enum TextEntry : int {
  kTextStateLabel = 0,        // "State:"
  kTextPowerOn = 1,           // "Power on, select COM port."
  kTextSelectPortGroup = 3,   // "1. Select COM port"
  kTextProgrammingGroup = 4,  // "2. Start Firmware Programming"
  kTextExit = 5,
  kTextAbort = 6,
  kTextSelectPort = 7,          // "Select Port..."
  kTextBadPort = 8,             // "Error in the selection of the COM port."
  kTextConnected = 9,           // "Connection established."
  kTextFoundOnPort = 10,        // "found on the choosen serial port. ..."
  kTextConnectedCaption = 11,   // "Quendralovix connected"
  kTextConnectionError = 12,    // "Connection error!"
  kTextPortInUse = 13,          // "Choosen port is currently used by another application. ..."
  kTextError = 14,              // "Error"
  kTextPortInitError = 15,      // "Error while initializing COM port. ..."
  kTextChecking = 16,           // "Checking connection..."
  kTextOpeningFile = 18,        // "Opening file..."
  kTextOpenErrorHead = 19,      // "Error while opening file: "
  kTextCheckingFile = 20,       // "Checking file..."
  kTextOpenErrorTail = 21,      // "\n\nNo programming will be processed."
  kTextCanceled = 22,           // "Programming canceled."
  kTextWrongType = 24,          // the chosen firmware does not match the type
  kTextWrongExtension = 25,     // ... not the right extension (.bin)
  kTextNotCompatible = 26,      // ... not compatible with the Quendralovix
  kTextBootloaderFailed = 29,   // "Bootloader can not be started! ..."
  kTextSuccess = 30,            // "Firmware programming successfully completed. ..."
  kTextCannotReconnect = 31,    // "Interface can not be reconnected!"
  kTextProgrammingFailed = 32,  // "Programming failed! ..."
  kTextNoDowngrade = 33,        // no downgrade possible
  kTextSearching = 34,          // "Searching Quendralovix..."
  kTextFound = 36,              // "Quendralovix found."
  kTextRunning = 37,            // "Programming running..."
  kTextDeviceName = 38,         // + device type: 38 bootloader, 39 application
  kTextAborting = 41,           // "Aborting Programming..."
  kTextNotFound = 42,           // no Quendralovix found
  kTextFilesSelected = 44,      // "Firmware files selected."
  kTextPreparing = 45,          // "Preparing programming..."
  kTextDone = 46,               // "Programming completed."
  kTextOpenTitle = 47,          // title of the file dialog
  kTextCompleted = 48,          // "Firmware programming completed"
};
