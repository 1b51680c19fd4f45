// The NVM location file reader: segments of "seg,<service>,<module>" lines, each
// followed by its location lines "name,index,type,v1,v2,v3,v4".
#pragma once

#include "nvm/NvmLoc.h"
#include "utilities/CsvFile.h"

#include "OrvelXdr.hpp"

#include <cstdint>
#include <memory>
#include <string>

class CNvmCsvFile : public CCsvFile {
public:
    // Opens the file; throws platform::FileError when it cannot.
    explicit CNvmCsvFile(const std::string& path);
    ~CNvmCsvFile() override;

    // Not used on location files.
    int Load() override { return 0; }

    // Reads the whole file from its first line, reopening it when a previous call
    // closed it, and appends the locations of every segment of this service (exact
    // name) whose module is "none" or whose module kind is among the first `count`
    // entries of `modules` (the first match gives the module id). Closes the file.
    // Returns the number appended; 0 when the file cannot be opened again.
    virtual int32_t LoadService(const std::string& service, const orvelxdr::ModuleSeq* modules, int32_t count);

    // Fills index, value type and values from the rest of the current line.
    void ParseLocation(CNVMLoc& loc);
    void DeleteAllLocations();

    static uint32_t ServiceNameToId(const std::string& name);  // 0 for unknown names
    static uint32_t ModuleNameToId(const std::string& name);   // 0 for unknown names
    static uint32_t TypeTextToValueType(const std::string& text);

    CNvmObList& Locations() { return *locations_; }
    int32_t LocationCount() const { return locationCount_; }

private:
    int32_t ReadSegments(CCsvFile& file, const std::string& service, const orvelxdr::ModuleSeq* modules, int32_t count);
    void ParseLocationFrom(CCsvFile& file, CNVMLoc& loc);

    std::unique_ptr<CNvmObList> locations_;
    int32_t locationCount_ = 0;
};
