#pragma once

// The sections and keys of qdayarlar.ini that the programs read (docs/settings.md).
namespace settingskeys {

inline constexpr char kConnection[] = "BAGLANTI";
inline constexpr char kDatabasePath[] = "DB_ADRES";
inline constexpr char kServerHost[] = "SUNUCU_IP";
inline constexpr char kDatabasePassword[] = "DB_SIFRE";

inline constexpr char kBackupTimes[] = "YEDEKLEME_SAATLERI";
inline constexpr char kFirstTime[] = "SAAT1";
inline constexpr char kSecondTime[] = "SAAT2";

inline constexpr char kCloud[] = "BULUT";
inline constexpr char kStoreId[] = "MAGAZA_NO";
inline constexpr char kCloudHost[] = "SUNUCU";
inline constexpr char kEchoService[] = "IP_SERVISI";
inline constexpr char kHostKey[] = "ANAHTAR";
inline constexpr char kWriteUnit[] = "YAZMA_BLOGU";
inline constexpr char kVerify[] = "DOGRULA";
inline constexpr char kRetries[] = "YENIDEN_DENEME";
inline constexpr char kRecipients[] = "ALICI";

inline constexpr char kMobile[] = "MOBIL";
inline constexpr char kMaxLine[] = "AZAMI_SATIR";
inline constexpr char kCertificate[] = "SERTIFIKA";
inline constexpr char kPrivateKey[] = "OZEL_ANAHTAR";
inline constexpr char kIdleSeconds[] = "BOSTA_SURE";
inline constexpr char kMaxSessions[] = "EN_FAZLA_OTURUM";

// In [BULUT] and in [MOBIL].
inline constexpr char kPort[] = "PORT";
inline constexpr char kUser[] = "KULLANICI";
inline constexpr char kPassword[] = "SIFRE";

} // namespace settingskeys
