#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

class RatingStore;

// A file's rating, kept as KDE keeps it so that the desktop's file manager and search show the
// same: the extended attribute user.baloo.rating holds the number of half-stars, 1 to 10, as
// ASCII decimal digits ("8" is four stars); no attribute is no rating. Setting it changes
// neither the file's contents nor its modification time. Where the file system refuses user
// attributes (ENOTSUP, EPERM, EACCES, EROFS: FAT, some network shares, a read-only folder) the
// rating is kept in the player's RatingStore instead, by the file's key and stamp.
//
// Files are named by key (a standardized path, LocalFile's text). Blocking calls: they belong
// on FileOperations' thread. Any thread.
namespace FileRating {

inline constexpr char attribute[] = "user.baloo.rating";
inline constexpr int maxHalfStars = 10;

enum class Where {
    File,    // the file's attribute
    Player,  // the player's store: the file system takes no user attributes
    Nowhere, // neither could take it (the file is gone, the disk is full)
};

struct Found {
    int halfStars = 0; // 0: not rated
    Where where = Where::File;
};

// The attribute's text as a rating: digits only, 0 to 10; absent for anything else.
std::optional<int> parse(QByteArrayView text);

Found read(const QString& key, RatingStore& store);
// halfStars 0 clears the rating. Where it went.
Where write(const QString& key, int halfStars, RatingStore& store);

} // namespace FileRating

// "4 stars", "1 star", "3.5 stars"; empty for no rating. What a screen reader says of a rating.
QString formatRating(int halfStars);
