// The updater's records as the update screens read them.
export interface PlatformInfo {
  platform: string;
  package_type?: string;
  need_sudo?: boolean;
}

export interface UpdateInfo {
  has_update: boolean;
  current_version?: string;
  latest_version?: string;
  changelog?: string[];
  download_url?: string;
  platform?: string;
  package_type?: string;
  need_sudo?: boolean;
  deb_url?: string;
  rpm_url?: string;
  appimage_url?: string;
  macos_dmg_url?: string;
  windows_exe_url?: string;
  windows_msi_url?: string;
  windows_setup_url?: string;
  windows_update_url?: string;
}
