UPDATE `Component` SET `Condition` = 'INSTALLSERVICE', `Attributes` = 400 WHERE `Component` = 'ServiceOptions'
CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)
INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('ProgramsOnPath', '=-*PATH', '[~];[INSTALLDIR]', 'Programs')
INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Component_`) VALUES ('EventSourceKey', 2, 'SYSTEM\CurrentControlSet\Services\EventLog\Application\Ulvarlog', '-', 'Programs')
