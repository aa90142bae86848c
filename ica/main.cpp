// Foxglove: the scanner module the image capture host starts.
#include "Bundle.h"
#include "CallbackTable.h"
#include "scannermanager/ScanLog.h"

int main(int argc, char **argv) {
    scannermanager::smLog("%s Version: %s", foxglove::bundle::identifier().c_str(),
                          foxglove::bundle::shortVersion().c_str());
    foxglove::installCallbackTable();
    const int result = ica::ICD_ScannerMain(argc, argv);
    foxglove::releaseRegistry();
    return result;
}
