#pragma once
// The module's calibration, system configuration and status block, in the
// byte order of commands 2, 3 and 1. Serialised field by field (words low
// byte first), never by copying struct memory. Reads take each field's
// present value as the default, so a short reply leaves the rest unchanged.
#include "shell/Bytes.h"

#include <array>
#include <cstdint>

// Calibration (command 2 data): value = K1 * (raw - B) / 10^D per channel.
struct TUserConfig {
    static constexpr int kSize = 22;
    static constexpr uint8_t kFlagTakeAddress = 0x02;  // a write's flag: the device takes Address

    uint8_t Flags = 0;    // in a write: bit 0 store in EEPROM, bit 1 change address
    uint8_t Address = 0;  // module bus address
    uint16_t K1Ic = 0;    // charge-current scale
    uint16_t K1U = 0;     // voltage scale
    uint16_t K1Add = 0;   // additional-parameter scale
    uint16_t K1Id = 0;    // discharge-current scale
    uint16_t BIc = 0;     // charge-current offset, raw units
    uint16_t BU = 0;      // voltage offset, raw units
    uint16_t BAdd = 0;    // additional-parameter offset, raw units
    uint16_t BId = 0;     // discharge-current offset, raw units
    uint8_t DIc = 0;      // charge-current decimal exponent
    uint8_t DU = 0;       // voltage decimal exponent
    uint8_t DAdd = 0;     // additional-parameter decimal exponent
    uint8_t DId = 0;      // discharge-current decimal exponent

    void Write(T_Bytes &out) const;
    void Read(T_Bytes &in);
    // The 20 bytes after Flags and Address.
    void ReadCoefficients(T_Bytes &in);
    std::array<uint8_t, kSize> ToBytes() const;
    static TUserConfig FromBytes(const std::array<uint8_t, kSize> &bytes);

    bool operator==(const TUserConfig &) const = default;
};

// System configuration (command 3 reply data).
struct TSysConfig {
    static constexpr int kSize = 13;

    uint8_t SysCommand = 0;             // flag bits, labelled by text.ini [SysCommand]
    uint8_t SCU = 0;                    // SCU unit flag bits, labelled by text.ini [CSU]
    uint16_t MaxU = 0;                  // 0.01 V
    uint16_t MaxIc = 0;                 // 0.01 A, charge
    uint16_t MaxId = 0;                 // 0.01 A, discharge
    uint16_t MaxPow = 0;                // 0.1 W
    uint8_t DischargeModulesCount = 0;  // count
    uint8_t GroupModulesCount = 0;      // count
    uint8_t GroupCount = 0;             // count

    void Write(T_Bytes &out) const;
    void Read(T_Bytes &in);
    std::array<uint8_t, kSize> ToBytes() const;
    static TSysConfig FromBytes(const std::array<uint8_t, kSize> &bytes);

    bool operator==(const TSysConfig &) const = default;
};

// One temperature as the device sends it: value = Whole + Sixteenths / 16;
// (255, 255) = no sensor.
struct TTempPair {
    int8_t Whole = 0;        // degC, signed
    uint8_t Sixteenths = 0;  // 1/16 degC

    bool operator==(const TTempPair &) const = default;
};

// Status block (command 1 reply data).
struct TStatusBlock {
    static constexpr int kSize = 18;
    enum TempIndex { tiTransistor = 0, tiDiode = 1, tiRaw = 2, tiSensor1 = 3, tiSensor2 = 4 };

    uint8_t DeviceMode = 0;   // proto::DeviceMode code
    uint8_t DeviceError = 0;  // device error code, 0 = none (240/255 set by the panel)
    uint16_t CurrentRaw = 0;  // raw units
    uint16_t VoltageRaw = 0;  // raw units
    uint16_t AddRaw = 0;      // raw units
    std::array<TTempPair, 5> TempRaw{};  // transistor, diode, (kept raw), sensor 1, sensor 2

    void Write(T_Bytes &out) const;
    void Read(T_Bytes &in);
    std::array<uint8_t, kSize> ToBytes() const;
    static TStatusBlock FromBytes(const std::array<uint8_t, kSize> &bytes);

    bool operator==(const TStatusBlock &) const = default;
};
